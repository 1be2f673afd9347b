// Folder tasks: a restore or an empty of a whole folder, queued in the
// catalogue as a row of Tasks plus a table of exactly the items the caller
// was shown, and carried out later by the maintenance thread.
//
// A caller that is not privileged is recorded beside its task in the table
// TaskCallers (TaskID, uid, gid, supplementary gids, backup right), so that
// the task runs with that caller's rights: it deletes only items the caller
// may read and restores only where the caller may create files.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <cctype>
#include <mutex>
#include <optional>
#include <set>

#include "BinStore/BinList.h"
#include "BinStore/BinListLock.h"
#include "BinStore/CatalogueDatabase.h"
#include "BinStore/GuidText.h"
#include "Utils/LogData.h"
#include "platform/Text.h"

namespace zov {

namespace {

constexpr std::string_view kRestoreFolderTask = "RestoreFolder";
constexpr std::string_view kEmptyBinFolderTask = "EmptyBinFolder";

constexpr const char* kCreateTaskCallers =
    "CREATE TABLE IF NOT EXISTS [TaskCallers] ([TaskID] TEXT NOT NULL, [UserID] INTEGER, "
    "[GroupID] INTEGER, [Groups] TEXT, [Backup] INTEGER);";

// A TaskID is used as a table name: only our own form is ever accepted,
// "%08x-%04x-%04x-%04x-%012x" in lower-case hexadecimal.
bool IsTaskId(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string GroupsText(const std::vector<platform::GroupId>& groups) {
  std::string text;
  for (platform::GroupId group : groups) {
    if (!text.empty()) text += ',';
    text += std::to_string(group);
  }
  return text;
}

std::vector<platform::GroupId> GroupsFromText(const std::string& text) {
  std::vector<platform::GroupId> groups;
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    try {
      groups.push_back(static_cast<platform::GroupId>(std::stoul(text.substr(at, comma - at))));
    } catch (const std::exception&) {
    }
    at = comma + 1;
  }
  return groups;
}

// One queued task, read in full before any task runs.
struct TaskRow {
  std::string id;
  std::string type;
  std::string parentFolder;
  std::string extra;
  std::optional<platform::CallerIdentity> caller;
};

}  // namespace

Status CBinList::RestoreFolder(std::string_view folder, std::string_view criteriaText,
                               std::string_view destination,
                               const platform::CallerIdentity* caller) {
  CBinItemList items;
  const Status listed = criteriaText.empty()
                            ? GetItemsFromPath(folder, items, true, caller)
                            : GetItemsFromSearch(folder, criteriaText, items, caller);
  if (!listed.ok()) return listed;
  if (items.empty()) return Status::Ok();

  // Every folder the items would go to must be one the caller may fill;
  // checked again, item by item, when the task runs.
  if (caller != nullptr && !caller->privileged()) {
    std::set<std::string> folders;
    for (const CBinListItem* item : items.Items()) {
      folders.insert(MakeRestoreFolder(folder, item->ParentFolder, destination));
    }
    for (const std::string& target : folders) {
      Status allowed = CheckRestoreFolder(target);
      if (allowed.ok()) allowed = CallerMayCreateIn(target, *caller);
      if (!allowed.ok()) {
        ZOV_LOG_ERROR("RestoreFolder: (%s) %s - 0x%08x", databasePath_.c_str(),
                      allowed.message().c_str(), allowed.LogCode());
        return Status::Error(win32::kAccessDenied, allowed.message());
      }
    }
  }
  return SaveBinListAsTask(kRestoreFolderTask, items, folder, destination, caller);
}

Status CBinList::EmptyBinFolder(std::string_view folder, std::string_view extra,
                                const platform::CallerIdentity* caller) {
  // A search node's criteria come as the extra text: only what that search
  // finds is emptied, never the rest of the folder's tree.
  CBinItemList items;
  const Status listed = extra.empty() ? GetItemsFromPath(folder, items, true, caller)
                                      : GetItemsFromSearch(folder, extra, items, caller);
  if (!listed.ok()) return listed;
  if (items.empty()) return Status::Ok();
  return SaveBinListAsTask(kEmptyBinFolderTask, items, folder, extra, caller);
}

Status CBinList::SaveBinListAsTask(std::string_view taskType, const CBinItemList& items,
                                   std::string_view folder, std::string_view extra,
                                   const platform::CallerIdentity* caller) {
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("SaveBinListAsTask", scope.status());
  const std::string taskId = MakeGuidText();
  if (!IsTaskId(taskId)) {
    return Failed("SaveBinListAsTask",
                  Status::SqliteError(kCatalogueLayerError, "no task id could be made"));
  }
  try {
    SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
    {
      SQLite::Statement task(*db_,
                             "INSERT INTO Tasks (TaskID, TaskType, VolumeGUID, ParentFolder, "
                             "ExtraString) VALUES (?1, ?2, ?3, ?4, ?5);");
      task.bind(1, taskId);
      task.bind(2, std::string(taskType));
      task.bind(3, volume_);
      task.bind(4, std::string(folder));
      task.bind(5, std::string(extra));
      task.exec();
    }
    if (caller != nullptr && !caller->privileged()) {
      db_->exec(kCreateTaskCallers);
      SQLite::Statement who(*db_,
                            "INSERT INTO TaskCallers (TaskID, UserID, GroupID, Groups, Backup) "
                            "VALUES (?1, ?2, ?3, ?4, ?5);");
      who.bind(1, taskId);
      who.bind(2, static_cast<int64_t>(caller->uid()));
      who.bind(3, static_cast<int64_t>(caller->gid()));
      who.bind(4, GroupsText(caller->groups()));
      who.bind(5, caller->backup() ? 1 : 0);
      who.exec();
    }
    db_->exec("CREATE TABLE [" + taskId + "] ([ParentFolder] TEXT, [FileName] TEXT,\t" +
              "[UniqueName] TEXT, [DeleteTime] DATETIME, [VolumeName] TEXT);");
    {
      SQLite::Statement insert(*db_, "INSERT INTO [" + taskId +
                                         "] (ParentFolder, FileName, UniqueName, DeleteTime, "
                                         "VolumeName) VALUES (?1, ?2, ?3, ?4, ?5); ");
      for (const CBinListItem* item : items.Items()) {
        insert.bind(1, item->ParentFolder);
        insert.bind(2, item->FileName);
        insert.bind(3, item->UniqueName);
        insert.bind(4, item->DeleteTime);
        insert.bind(5, item->VolumeName);
        insert.exec();
        insert.reset();
      }
    }
    transaction.commit();
  } catch (const SQLite::Exception& failure) {
    return Failed("SaveBinListAsTask", CatalogueFailure(failure));
  }
  return Status::Ok();
}

Status CBinList::GetItemsFromTaskTable(std::string_view taskId, CBinItemList& items) {
  if (!IsTaskId(taskId)) {
    return Failed("GetItemsFromTaskTable",
                  Status::SqliteError(kCatalogueLayerError, "not a task id: " + std::string(taskId)));
  }
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("GetItemsFromTaskTable", scope.status());
  try {
    SQLite::Statement query(*db_, "SELECT ParentFolder, FileName, UniqueName, DeleteTime, "
                                  "VolumeName FROM [" + std::string(taskId) + "];");
    while (query.executeStep()) {
      CBinListItem item;
      item.ParentFolder = ColumnText(query.getColumn(0));
      item.FileName = ColumnText(query.getColumn(1));
      item.UniqueName = ColumnText(query.getColumn(2));
      item.DeleteTime = ColumnText(query.getColumn(3));
      item.VolumeName = ColumnText(query.getColumn(4));
      items.Add(std::move(item));
    }
  } catch (const SQLite::Exception& failure) {
    return Failed("GetItemsFromTaskTable", CatalogueFailure(failure));
  }
  return Status::Ok();
}

void CBinList::RunRestoreFolderTask(std::string_view taskId, std::string_view baseFolder,
                                    std::string_view destination,
                                    const platform::CallerIdentity* caller) {
  CBinItemList items;
  if (!GetItemsFromTaskTable(taskId, items).ok() || items.empty()) return;
  // The items are restored by unique name from their catalogue rows, exactly
  // as a client's restore is: a copy on another volume is copied back, and
  // every failure is logged.
  (void)RestoreFiles(items, baseFolder, destination, caller);
}

Status CBinList::CompleteAsyncTask() {
  std::lock_guard<std::mutex> lock(BinListLock());
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("CompleteAsyncTask", scope.status());

  // Every task row is read, and the statement finished, before any task
  // writes to the catalogue: a pending statement would make those writes
  // (and another connection's commit) fail.
  std::vector<TaskRow> tasks;
  bool hasCallers = false;
  try {
    {
      SQLite::Statement query(
          *db_, "SELECT TaskID, TaskType, VolumeGUID, ParentFolder, ExtraString FROM Tasks;");
      while (query.executeStep()) {
        tasks.push_back(TaskRow{ColumnText(query.getColumn(0)), ColumnText(query.getColumn(1)),
                                ColumnText(query.getColumn(3)), ColumnText(query.getColumn(4)),
                                std::nullopt});
      }
    }
    hasCallers = CatalogueHasObject(*db_, "table", "TaskCallers");
    if (hasCallers) {
      SQLite::Statement who(*db_,
                            "SELECT UserID, GroupID, Groups, Backup FROM TaskCallers "
                            "WHERE (TaskID = ?1);");
      for (TaskRow& task : tasks) {
        who.bind(1, task.id);
        if (who.executeStep()) {
          task.caller = platform::CallerIdentity::FromCredentials(
              static_cast<platform::UserId>(who.getColumn(0).getInt64()),
              static_cast<platform::GroupId>(who.getColumn(1).getInt64()),
              GroupsFromText(ColumnText(who.getColumn(2))), who.getColumn(3).getInt() != 0);
        }
        who.reset();
      }
    }
  } catch (const SQLite::Exception& failure) {
    return Failed("CompleteAsyncTask", CatalogueFailure(failure));
  }

  for (const TaskRow& task : tasks) {
    const platform::CallerIdentity* caller = task.caller ? &*task.caller : nullptr;
    if (!IsTaskId(task.id)) {
      // Not one of ours: nothing is run on it, and the row goes.
      ZOV_LOG_ERROR("CompleteAsyncTask: (%s) task id (%s) is not valid; task removed",
                    databasePath_.c_str(), task.id.c_str());
    } else if (platform::EqualIgnoringAsciiCase(task.type, kRestoreFolderTask)) {
      RunRestoreFolderTask(task.id, task.parentFolder, task.extra, caller);
    } else if (platform::EqualIgnoringAsciiCase(task.type, kEmptyBinFolderTask)) {
      CBinItemList items;
      if (GetItemsFromTaskTable(task.id, items).ok() && !items.empty()) {
        (void)DeleteFiles(items, caller);
      }
    }
  }

  // Each task is removed in its own transaction, so that one failure leaves
  // only that task queued for the next run.
  for (const TaskRow& task : tasks) {
    try {
      SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
      {
        SQLite::Statement remove(*db_, "DELETE FROM Tasks WHERE (TaskID = ?1);");
        remove.bind(1, task.id);
        remove.exec();
      }
      if (hasCallers) {
        SQLite::Statement forget(*db_, "DELETE FROM TaskCallers WHERE (TaskID = ?1);");
        forget.bind(1, task.id);
        forget.exec();
      }
      if (IsTaskId(task.id)) db_->exec("DROP TABLE IF EXISTS [" + task.id + "];");
      transaction.commit();
    } catch (const SQLite::Exception& failure) {
      return Failed("CompleteAsyncTask", CatalogueFailure(failure));
    }
  }
  return Status::Ok();
}

}  // namespace zov
