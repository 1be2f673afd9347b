// What a restore or a remove of kept files says when it stopped part way:
// how many files went, why the rest did not, and the code. Only the
// service's refusal (5) says that the service refused; a service that could
// not be reached, or whose connection was lost during a call, says so, as a
// save does.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

namespace zov::client {

enum class BatchKind { kRestore, kRemove };

// Nothing answered: no service there, or none that took the call.
bool IsServiceUnreachable(uint32_t status);

// The message for a batch of `total` files of which `done` went before
// `status` stopped it.
QString BatchFailureText(BatchKind kind, size_t done, size_t total, uint32_t status);

}  // namespace zov::client
