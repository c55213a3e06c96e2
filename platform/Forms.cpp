#include "platform/Forms.h"

#include "platform/WinApi.h"

#include <cstdio>
#include <exception>

namespace {
TApplication TheApplication;
TScreen TheScreen;
} // namespace

TApplication* const Application = &TheApplication;
TScreen* const Screen = &TheScreen;

std::string CurrentExceptionMessage() {
  try {
    throw;
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

void TApplication::HandleException(TObject* /*Sender*/) {
  ShowException(std::current_exception() ? CurrentExceptionMessage() : std::string());
}

void TApplication::ShowException(const std::string& message) {
  if (FErrorBox) {
    FErrorBox(message);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", Title.c_str(), message.c_str());
}

void TApplication::ProcessMessages() {
  // Only what waits now: messages posted meanwhile wait for the next call.
  PumpMessages(WaitingMessageCount());
}

void TScreen::SetCursor(TCursor cursor) {
  FCursor = cursor;
  ApplyCursorShape(cursor == crDefault ? CursorShape::Default : CursorShape::Wait);
}
