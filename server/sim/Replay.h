// A connection of the simulated server that plays a recording back
// (recording/Recording.h): the recorded devices and card, each command
// answered as recorded, the recorded events at their times.
//
// Commands. A command is matched with its request against the recorded
// ones (the command without regard to letter case and one closing ','):
// the first recorded at or after the place the replay has reached answers,
// and the replay goes on behind it; a command asked again after its last
// recording gets that recording's answer again. The questions that the
// component asks by itself (System,Info, System,Info,Version,
// System,TaskList, Device,List, Device,Info and its Index and Mode,
// Card,Info, Card,Unlock) take a recorded answer where there is one without
// moving the replay on, else the replay's own from the recorded devices and
// card; Device,Select takes its own where it was not recorded. Any other
// command that was not recorded fails with ErrNotRecorded, naming it.
//
// Events. Each recorded event comes as the notification that made it,
// timed from the recorded command before it: as long after that command's
// answer as it came after it in the recording (the events before the first
// command from the first window's registration). An event still to come
// when a later recorded command is answered comes before that answer, so
// the order of commands and events is the recording's.
#pragma once

#include "server/sim/ReplayModel.h"

#include "recording/Recording.h"
#include "server/kit/ServerKit.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace simserver {

// The recording a replay plays, and where it comes from.
struct ReplaySource {
  std::string name; // the file's name
  recording::Recording recording;
  std::string error; // not empty: the file cannot be used, and why
};

// The recording in text read from file (or why it cannot be used).
ReplaySource ReplayFromText(const std::string& file, const std::string& text);

class Replay : public serverkit::Connection {
public:
  // One with an error leaves the connection broken: every command but
  // System,Info,ErrText, System,DelHWnd and System,Destroy fails with
  // ErrScenario.
  Replay(int32_t handle, serverkit::PostFn post, ReplaySource source);
  ~Replay() override;
  void Close() override;

protected:
  const serverkit::CommandTree& Tree() const override { return FTree; }
  void Admit(const serverkit::Route& route) override;
  serverkit::Reply Execute(const serverkit::Call& call) override;
  void WindowAdded(bool first) override;

private:
  struct Answer {
    std::string key;  // the command folded, without a closing ',', then the request
    bool own = false; // a question the component asks by itself
    bool failed = false;
    std::string bytes;
    int32_t code = 0;
    std::string text;
    int64_t endUs = 0; // when the call returned in the recording
  };
  // An event or card entry, timed after its anchor: the last recorded
  // command that moves the replay on before it (-1: none, the start).
  struct Happening {
    int anchor = -1;
    int64_t afterUs = 0;
    bool event = true; // else a card entry
    recording::Event what;
    recording::Card card;
  };

  serverkit::Reply Give(const Answer& answer) const;
  serverkit::Reply Own(const serverkit::Call& call);
  serverkit::Reply NotRecorded(const serverkit::Call& call, const std::string& key) const;
  // The recorded command at index has answered: what came before it comes
  // now, what came after it is timed from now.
  void Reached(std::size_t index);
  // Everything up to happening last comes now (with the lock held).
  void Come(std::size_t last);
  void Schedule(std::size_t from, std::size_t to, serverkit::Notifier::Clock::time_point base);

  const int32_t FHandle;
  std::mutex FMutex;
  bool FClosed = false;
  bool FStarted = false;
  std::string FName;
  std::string FError;
  recording::Header FHeader;
  std::vector<Answer> FAnswers;                                     // in recorded order
  std::unordered_map<std::string, std::vector<std::size_t>> FByKey; // ascending indices
  std::unordered_map<std::string, std::size_t> FByCommand;          // recordings per command
  std::vector<Happening> FHappenings;                               // in recorded order
  std::size_t FNext = 0;          // the first happening that has not come
  std::size_t FReached = 0;       // the recorded commands before this one are behind the replay
  std::deque<std::string> FNames; // the top-level names the tree routes to the recording
  std::vector<serverkit::CommandEntry> FEntries;
  serverkit::CommandTree FTree;
  ReplayModel FModel;
};

} // namespace simserver
