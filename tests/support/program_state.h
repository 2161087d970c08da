// A test fixture holding what the running program holds: both file slots,
// the colour registry, the six tables (in memory) and a message-box recorder
// in place of the real box. The services are put back as they were after
// each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program_state.h"
#include "app/user_message.h"
#include "support/memory_tables.h"

namespace twinlens::test {

struct ShownMessage {
  std::string text;
  std::string title;
  bool operator==(const ShownMessage& other) const {
    return text == other.text && title == other.title;
  }
};

class ProgramState : public ::testing::Test {
 protected:
  void SetUp() override {
    init_globals();
    saved_services_ = services();
    services().tables = &tables;
    services().show_message_box = [this](const std::string& text, const std::string& title) {
      messages.push_back({text, title});
    };
  }

  void TearDown() override {
    services() = saved_services_;
    free_globals();
  }

  MemoryTables tables;
  std::vector<ShownMessage> messages;

 private:
  Services saved_services_;
};

}  // namespace twinlens::test
