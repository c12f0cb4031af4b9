// Wildberries bases for tests, made with a read-write connection of the test's own.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "platform/files.h"

namespace kvtest {

// A base with the Wildberries cell table and one row, or with `sql` run instead.
inline void make_wb_base(const std::filesystem::path& path,
                         const std::string& sql =
                             "CREATE TABLE goods_in_pick_point (item_uid, cell, scanned_code);"
                             "INSERT INTO goods_in_pick_point VALUES ('u1', 5, '');") {
  std::filesystem::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  sqlite3_open(platform::utf8_of(path).c_str(), &db);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace kvtest
