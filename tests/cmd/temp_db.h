// A fresh folder with an open, schema-initialised database per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cmd/db.h"
#include "../test_dir.h"

namespace cmd {

class TempDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestDir("cmdtest_");
    path_ = (dir_ / "velmorandi.db").string();
    auto d = DB::Open(path_);
    ASSERT_TRUE(d) << d.error().message();
    db_ = std::move(*d);
    auto c = db_->Acquire();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->Exec(kSchema));
  }
  void TearDown() override {
    db_.reset();
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  // The single integer a query gives; -1 when it gives none.
  int64_t Count(const std::string& sql) {
    auto c = db_->Acquire();
    auto v = (*c)->QueryInt(sql);
    EXPECT_TRUE(v) << (v ? "" : v.error().message());
    return v && *v ? **v : -1;
  }
  void Exec(const std::string& sql) {
    auto c = db_->Acquire();
    auto r = (*c)->Exec(sql);
    ASSERT_TRUE(r) << r.error().message();
  }

  std::filesystem::path dir_;
  std::string path_;
  std::unique_ptr<DB> db_;
};

}  // namespace cmd
