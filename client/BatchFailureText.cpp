/*
 * Builds the message shown when a batch restore or remove stops part way: how many of the total
 * files went, a reason picked from the status, and the status as a hex code. Reachability, refusal
 * and a lost connection give the same reason for either kind; only the fallback reason and the
 * verb depend on the kind.
 */
#include "client/BatchFailureText.h"

#include "client/MessageTexts.h"
#include "platform/rpc/RpcMessage.h"

namespace zov::client {

// The two statuses that mean no service answered at all. A lost connection during a call is a
// separate status and is not counted here.
bool IsServiceUnreachable(uint32_t status) {
  return status == platform::rpc::kStatusServerUnavailable ||
         status == platform::rpc::kStatusCallFailedDne;
}

QString BatchFailureText(BatchKind kind, size_t done, size_t total, uint32_t status) {
  const bool restore = kind == BatchKind::kRestore;
  QString reason;
  if (status == platform::rpc::kStatusAccessDenied) {
    reason = QStringLiteral("the service refused the rest");
  } else if (IsServiceUnreachable(status)) {
    reason = QStringLiteral("the Salvora service could not be reached");
  } else if (status == platform::rpc::kStatusCallFailed) {
    // The call went out and its answer never came.
    reason = QStringLiteral("the connection to the Salvora service was lost");
  } else {
    // Reached only for a status matched by none of the branches above, so the reason falls back to
    // naming the operation.
    reason = restore ? QStringLiteral("the rest could not be restored")
                     : QStringLiteral("the rest could not be removed");
  }
  // %1 is the count that went, %2 the total with its noun, %3 the verb, %4 the reason and %5 the
  // status in hex.
  return QStringLiteral("%1 of %2 were %3; %4.\n\nError code: %5")
      .arg(CountText(static_cast<int64_t>(done)),
           CountedText(static_cast<int64_t>(total), "file", "files"),
           restore ? QStringLiteral("restored") : QStringLiteral("removed"), reason,
           HexCode(status));
}

}  // namespace zov::client
