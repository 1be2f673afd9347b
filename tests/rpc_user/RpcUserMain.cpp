// zov_rpc_user: makes one call of the service as another user, for the RPC
// tests. The test forks and at once executes this program (a child of a
// process whose service threads run may only make system calls before it
// executes a program), so the identity switch and the client's work happen
// in a process of their own.
//
//   zov_rpc_user <uid> <own user namespace 0|1> <backup right 0|1> <call> <argument>...
//
// The calls and what each writes to standard output after its status line:
//   none                                    nothing (the identity alone)
//   items <volume> <folder> <search>        the unique names, each followed by ","
//   subdirs <volume> <folder> <search>      the sub-folder names, each followed by ","
//   summary <volume> <folder> <search>      "<file count> <total size>"
//   set-settings <volume>                   nothing; the settings XML comes on standard input
//   fetch <volume> <unique name>            the kept file's content
//   call <socket> <uuid> <major> <minor> <procedure>
//                                           nothing; a raw request without arguments
//   probe <socket>                          nothing; a request any served connection answers
//   restore-items <volume> <base folder> <destination>
//   delete-items <volume>                   nothing; the items' wire buffer comes on standard input
//   restore-folder <volume> <folder> <search> <destination>
//   empty-folder <volume> <folder> <extra>  nothing
//   mapped-connections <socket>             see MappedConnections
//
// The status line is the call's status in decimal; 57005 (0xDEAD) when the
// identity could not be taken.
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/capability.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "Common/BinFolderSummary.h"
#include "Common/BinItemList.h"
#include "Common/SettingsXML.h"
#include "client/calls/ClientCalls.h"
#include "platform/rpc/InterfaceId.h"
#include "tests/rpc/CallerSide.h"

namespace zov::testing_rpc {
namespace {

constexpr uint32_t kIdentityNotTaken = 0xDEAD;
constexpr uint32_t kUsage = 0xBAD;

// Takes `uid` (its own group as primary and only group); with
// `keepBackupRight` keeps CAP_DAC_READ_SEARCH effective, with
// `ownUserNamespace` then enters a user namespace of its own.
bool TakeIdentity(uid_t uid, bool ownUserNamespace, bool keepBackupRight) {
  if (keepBackupRight && prctl(PR_SET_KEEPCAPS, 1) != 0) return false;
  gid_t groups[] = {static_cast<gid_t>(uid)};
  // The raw calls: no other thread runs here that glibc would have to change too.
  if (syscall(SYS_setgroups, 1, groups) != 0) return false;
  if (setresgid(uid, uid, uid) != 0) return false;
  if (setresuid(uid, uid, uid) != 0) return false;
  if (keepBackupRight) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[0].effective = data[0].permitted = 1u << CAP_DAC_READ_SEARCH;
    if (syscall(SYS_capset, &header, data) != 0) return false;
  }
  if (ownUserNamespace && unshare(CLONE_NEWUSER) != 0) return false;
  return true;
}

std::string StandardInput() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

std::string Joined(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += name + ",";
  return joined;
}

// The items whose wire buffer comes on standard input.
CBinItemList ItemsFromInput() {
  const std::string bytes = StandardInput();
  CBinItemList items;
  const WireView blob(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!items.FromBlob(blob, DamagedBlob::kRejectAll).ok()) items.Clear();
  return items;
}

// A process in a user namespace of its own (entered as the user) holding
// many connections under ten ids its parent maps: writes "u\n" once in the
// namespace, waits for "m" on standard input (the ids are mapped then),
// opens 32 connections under each of the ids 0-9, writes how many were
// served and keeps them open until standard input ends.
uint32_t MappedConnections(const std::string& socket) {
  std::cout << "u\n" << std::flush;
  char go = 0;
  if (read(0, &go, 1) != 1 || go != 'm' || setresuid(0, 0, 0) != 0) return kUsage;
  std::vector<platform::rpc::RpcChannel> open;
  open.reserve(320);
  uint32_t served = 0;
  for (uid_t id = 0; id < 10; ++id) {
    if (seteuid(0) != 0 || seteuid(id) != 0) return kUsage;
    for (int i = 0; i < 32; ++i) {
      Result<platform::UniqueFd> fd = platform::rpc::ConnectLocal(socket);
      if (!fd.ok()) continue;
      open.emplace_back(std::move(fd).value());
      served += Probe(open.back()) == platform::rpc::kStatusProcedureOutOfRange;
    }
  }
  std::cout << served << "\n" << std::flush;
  while (read(0, &go, 1) > 0) {
  }
  // The id changes left the process undumpable, which would keep the leak
  // checker from inspecting it at exit.
  prctl(PR_SET_DUMPABLE, 1);
  return 0;
}

// Makes the call `args[0]` with its arguments; what it tells goes to `output`.
uint32_t Call(const std::vector<std::string>& args, std::string& output) {
  const std::string& call = args[0];
  auto has = [&](size_t count) { return args.size() == count + 1; };
  if (call == "none" && has(0)) return 0;
  if (call == "items" && has(3)) {
    CBinItemList items;
    const uint32_t status = RemoteGetBinItems("", args[1], args[2], args[3], items);
    for (const CBinListItem* item : items.Items()) output += item->UniqueName + ",";
    return status;
  }
  if (call == "subdirs" && has(3)) {
    std::vector<std::string> names;
    const uint32_t status = RemoteGetSubDirs("", args[1], args[2], args[3], names);
    output = Joined(names);
    return status;
  }
  if (call == "summary" && has(3)) {
    BinFolderSummary summary;
    const uint32_t status = RemoteGetBinListProperties("", args[1], args[2], args[3], summary);
    output = std::to_string(summary.FileCount) + " " + std::to_string(summary.TotalFileSize);
    return status;
  }
  if (call == "set-settings" && has(1)) {
    CSettingsXML settings;
    if (!settings.LoadFromXml(StandardInput()).ok()) return kUsage;
    return RemoteSetSettings("", args[1], settings);
  }
  if (call == "fetch" && has(2)) return FetchBinFile(args[1], args[2], output);
  if (call == "call" && has(5)) {
    const platform::rpc::InterfaceId interface = platform::rpc::MakeInterfaceId(
        args[2], static_cast<uint16_t>(std::stoul(args[3])), static_cast<uint16_t>(std::stoul(args[4])));
    return CallLocal(args[1], interface, static_cast<uint32_t>(std::stoul(args[5])));
  }
  if (call == "probe" && has(1)) return ProbeLocal(args[1]);
  if (call == "restore-items" && has(3)) return RemoteRestoreItems("", args[1], args[2], args[3], ItemsFromInput());
  if (call == "delete-items" && has(1)) return RemoteDeleteItems("", args[1], ItemsFromInput());
  if (call == "restore-folder" && has(4)) return RemoteRestoreFolder("", args[1], args[2], args[3], args[4]);
  if (call == "empty-folder" && has(3)) return RemoteEmptyBinFolder("", args[1], args[2], args[3]);
  if (call == "mapped-connections" && has(1)) return MappedConnections(args[1]);
  return kUsage;
}

}  // namespace
}  // namespace zov::testing_rpc

int main(int argc, char** argv) {
  using namespace zov::testing_rpc;
  if (argc < 5) {
    std::fprintf(stderr, "usage: zov_rpc_user <uid> <own user namespace 0|1> <backup right 0|1> <call> <argument>...\n");
    return 2;
  }
  const uid_t uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
  if (!TakeIdentity(uid, argv[2] == std::string("1"), argv[3] == std::string("1"))) {
    std::cout << kIdentityNotTaken << "\n";
    return 0;
  }
  std::string output;
  const uint32_t status = Call(std::vector<std::string>(argv + 4, argv + argc), output);
  std::cout << status << "\n" << output << std::flush;
  return 0;
}
