// The drive's contract, the same rows on every system: lines in, one answer line per message
// out, as the main window's page; tools one after another; a name held by a drive is not
// taken by a second; and nothing answered after the stop.
#include "platform/shell/drive.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/shell/drive_lines.h"
#include "tests/platform/drive_rig.h"

namespace vesk::shell {
namespace {

using testing::DriveClient;
using testing::DriveHost;
using testing::DrivePlace;
using testing::read_lines;

std::string invoke(uint64_t id, const std::string& cmd) {
  return json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", json::object()}}.dump() + "\n";
}

std::map<uint64_t, json> by_id(const std::vector<std::string>& lines) {
  std::map<uint64_t, json> out;
  for (const auto& line : lines) {
    json j = json::parse(line);
    EXPECT_EQ(j["kind"], "answer") << line;
    out[j["id"].get<uint64_t>()] = j;
  }
  return out;
}

TEST(DriveContract, AnswersEachLineAsTheMainWindowsPage) {
  DrivePlace place;
  DriveHost h;
  const auto address = place.address("drive");
  auto drive = DriveSocket::open(*h.app, address);
  ASSERT_TRUE(drive.ok()) << drive.error();

  auto tool = DriveClient::connect(address);
  ASSERT_TRUE(tool);
  // Two messages in one write, a third split across two, and a message that is not JSON.
  ASSERT_TRUE(tool->send(R"({"kind":"invoke","id":1,"cmd":"whoami","args":{}})" "\n"
                         R"({"kind":"invoke","id":2,"cmd":"nope","args":{}})" "\n" R"({"kind":"invoke",)"));
  ASSERT_TRUE(tool->send(R"("id":3,"cmd":"whoami","args":{}})" "\r\n" R"({"kind":"invoke","id":4,"cmd":)" "\n"));
  auto answers = by_id(read_lines(h, *tool, 4));
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[1]["value"], "main");
  EXPECT_EQ(answers[2]["ok"], false);
  EXPECT_EQ(answers[2]["error"], unknown_command_text("nope"));
  EXPECT_EQ(answers[3]["value"], "main");
  EXPECT_EQ(answers[4]["ok"], false);

  // A second tool at the same time is answered on its own connection.
  auto other = DriveClient::connect(address);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->send(invoke(9, "whoami")));
  ASSERT_TRUE(tool->send(invoke(5, "whoami")));
  auto theirs = read_lines(h, *other, 1);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(json::parse(theirs[0])["id"], 9);
  auto ours = read_lines(h, *tool, 1);
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(json::parse(ours[0])["id"], 5);
  other.reset();

  (*drive)->stop();
  bool closed = false;
  read_lines(h, *tool, 1, &closed);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(DriveClient::connect(address)) << "the drive still answers after its stop";
}

// A command is handed its arguments as the page wrote them, a key written twice included, so
// the readers that must refuse a doubled key can see it.
TEST(DriveContract, ACommandGetsItsArgumentsAsWritten) {
  DrivePlace place;
  DriveHost h;
  auto drive = DriveSocket::open(*h.app, place.address("drive"));
  ASSERT_TRUE(drive.ok()) << drive.error();
  auto tool = DriveClient::connect(place.address("drive"));
  ASSERT_TRUE(tool);
  struct Row {
    std::string line;
    std::string handed;
  };
  const std::vector<Row> rows = {
      {R"({"kind":"invoke","id":1,"cmd":"echo","args":{"limitSec":60,"limitSec":120}})", R"({"limitSec":60,"limitSec":120})"},
      {R"({"kind":"invoke","id":2,"cmd":"echo","args": { "a" : [1, {"b":"},{"}] , "a":"x\"}" } ,"z":1})",
       R"({ "a" : [1, {"b":"},{"}] , "a":"x\"}" })"},
      {R"({"args":{"first":1},"kind":"invoke","id":3,"cmd":"echo","\u0061rgs":{"last":2}})", R"({"last":2})"},
      {R"({"kind":"invoke","id":4,"cmd":"echo","args":-1.50e3})", "-1.50e3"},
      {R"({"kind":"invoke","id":5,"cmd":"echo"})", "{}"},
      // Repaired as every message is: a lone surrogate becomes U+FFFD.
      {R"({"kind":"invoke","id":6,"cmd":"echo","args":{"t":"\ud800","t":1}})", R"({"t":"\ufffd","t":1})"},
  };
  std::string all;
  for (const Row& row : rows) all += row.line + "\n";
  ASSERT_TRUE(tool->send(all));
  auto answers = by_id(read_lines(h, *tool, rows.size()));
  ASSERT_EQ(answers.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].line);
    EXPECT_EQ(answers[i + 1]["value"], rows[i].handed) << answers[i + 1].dump();
  }
  tool.reset();
  (*drive)->stop();
}

// Tools come one after another, as the end-to-end tests and a person's tool do: one that went
// away, with or without its answer read, leaves the drive to the next.
TEST(DriveContract, ToolsComeAndGoInTurn) {
  DrivePlace place;
  DriveHost h;
  auto drive = DriveSocket::open(*h.app, place.address("drive"));
  ASSERT_TRUE(drive.ok()) << drive.error();
  for (uint64_t id = 1; id <= 4; ++id) {
    SCOPED_TRACE(id);
    auto tool = DriveClient::connect(place.address("drive"));
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->send(invoke(id, "whoami")));
    if (id % 2 == 0) continue;  // gone before its answer
    auto lines = read_lines(h, *tool, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0])["id"], id);
  }
  (*drive)->stop();
}

TEST(DriveContract, ANameADriveHoldsIsNotTakenBySecond) {
  DrivePlace place;
  DriveHost h;
  const auto address = place.address("drive");
  auto first = DriveSocket::open(*h.app, address);
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = DriveSocket::open(*h.app, address);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "something is there already");
  auto tool = DriveClient::connect(address);
  ASSERT_TRUE(tool);
  ASSERT_TRUE(tool->send(invoke(1, "whoami")));
  auto lines = read_lines(h, *tool, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0])["value"], "main");
  // Once the first has stopped, the name is free again.
  tool.reset();
  (*first)->stop();
  auto again = DriveSocket::open(*h.app, address);
  EXPECT_TRUE(again.ok()) << again.error();
}

// An answer that comes once the drive has stopped goes nowhere, and a line longer than any
// page message closes its connection and only that one.
TEST(DriveContract, NothingIsSentAfterTheStopNorReadPastTheLongestMessage) {
  DrivePlace place;
  DriveHost h;
  auto drive = DriveSocket::open(*h.app, place.address("drive"));
  ASSERT_TRUE(drive.ok()) << drive.error();
  auto patient = DriveClient::connect(place.address("drive"));
  auto flooding = DriveClient::connect(place.address("drive"));
  ASSERT_TRUE(patient && flooding);
  ASSERT_TRUE(patient->send(invoke(1, "later")));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (h.kept.empty() && std::chrono::steady_clock::now() < deadline) {
    h.host->pump();
    (void)patient->receive(10);
  }
  ASSERT_EQ(h.kept.size(), 1u);

  (void)flooding->send(std::string(kDriveLineLimit + 1, 'x'));
  bool flood_closed = false;
  read_lines(h, *flooding, 1, &flood_closed);
  EXPECT_TRUE(flood_closed);
  ASSERT_TRUE(patient->send(invoke(2, "whoami")));
  auto lines = read_lines(h, *patient, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0])["id"], 2);

  (*drive)->stop();
  h.kept[0](Answer::json("\"too late\""));
  h.host->pump();
  bool closed = false;
  EXPECT_EQ(read_lines(h, *patient, 1, &closed), std::vector<std::string>{});
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace vesk::shell
