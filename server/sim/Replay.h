// A connection of the simulated server that plays a recording back
// (recording/Recording.h, held as a ReplayBook): the recorded devices and
// card, each recorded command answered as recorded, the recorded events at
// their times.
//
// Commands. Every command is looked for in the recording first, before the
// replay's own tree has a say (System,Comands and commands the replay's
// tree lacks included), matched with its request (the command without
// regard to letter case and one closing ','):
// - a command of the session: the first recorded at or after the place
//   the replay has reached answers, and the replay goes on behind it; one
//   asked again after its last recording gets that recording's answer again;
// - a question about the server (System,Comands, System,Info,
//   System,Info,Version): the first recorded at or after the place that
//   has not answered yet, the replay staying where it is;
// - a question the component asks by itself about devices and cards
//   (System,TaskList, Device,List, Device,Info and its Index and Mode,
//   Card,Info, Card,Unlock): the answer recorded at the replay's place
//   (after the last command the replay went on behind, before the next
//   one) with the same events come before it, one not given yet where
//   there are several; an event due within a tenth of a second comes first
//   to keep the order. Asked elsewhere (before a
//   card came, or after it went), the replay answers it from the recorded
//   devices and card as the events so far leave them.
// Device,Select and Card,Reset take the replay's own answer where they were
// not recorded. Any other command that was not recorded fails with
// ErrNotRecorded, naming it.
//
// Events. Each recorded event comes as the notification that made it,
// timed from the recorded command before it: as long after that command's
// answer as it came after it in the recording (the events before the first
// command from the first window's registration). An event still to come
// when a later recorded command is answered comes before that answer, so
// the order of commands and events is the recording's.
#pragma once

#include "server/sim/ReplayBook.h"
#include "server/sim/ReplayModel.h"

#include "server/kit/ServerKit.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace simserver {

// The recording a replay plays, and where it comes from.
struct ReplaySource {
  std::string name; // the file's name
  ReplayBook book;
  std::string error; // not empty: the file cannot be used, and why
};

// The recording in text read from file (or why it cannot be used).
ReplaySource ReplayFromText(const std::string& file, std::string_view text);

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
  std::optional<serverkit::Reply> Preempt(const serverkit::Call& call) override;
  serverkit::Reply Execute(const serverkit::Call& call) override;
  void WindowAdded(bool first) override;

private:
  using Clock = serverkit::Notifier::Clock;

  // Which of the recorded answers of a command answers now (none: the
  // replay's own); one of the session moves the replay on.
  std::optional<uint32_t> Choose(std::span<const uint32_t> recorded, AnswerKind kind);
  std::optional<uint32_t> ChooseState(std::span<const uint32_t>::iterator from,
                                      std::span<const uint32_t>::iterator end);
  // Notes the answer at index as given; returns index.
  uint32_t NoteGiven(uint32_t index);
  serverkit::Reply Give(const ReplayBook::Answer& answer) const;
  serverkit::Reply Own(const serverkit::Call& call);
  [[noreturn]] void NotRecorded(const serverkit::Call& call) const;
  // The recorded command at index has answered: what came before it comes
  // now, what came after it is timed from now.
  void Reached(std::size_t index);
  // Everything up to happening last comes now (with the lock held).
  void Come(std::size_t last);
  void Schedule(std::size_t from, std::size_t to, Clock::time_point base);
  // The first recorded command of the session at or after the place.
  void FindSegmentEnd();

  const int32_t FHandle;
  std::mutex FMutex;
  bool FClosed = false;
  bool FStarted = false;
  std::string FName;
  std::string FError;
  ReplayBook FBook;
  std::vector<bool> FGiven;    // the questions' answers given, by index
  std::size_t FNext = 0;       // the first happening that has not come
  std::size_t FReached = 0;    // the recorded commands before this one are behind the replay
  std::size_t FSegmentEnd = 0; // the next recorded command of the session from FReached on
  // The happenings scheduled last: [FNext, FScheduledEnd), timed from FBase.
  std::size_t FScheduledEnd = 0;
  Clock::time_point FBase;
  serverkit::CommandTree FTree;
  ReplayModel FModel;
};

} // namespace simserver
