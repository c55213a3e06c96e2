/*
 * Defines the one application and the one screen object, and turns exceptions into error boxes,
 * shown by the hook if set, else by MessageBoxA.
 */
#include "platform/Forms.h"

#include "platform/WinApi.h"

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
  // A bare throw with no exception being handled would terminate the program, so that case gives
  // an empty message instead.
  ShowException(std::current_exception() ? CurrentExceptionMessage() : std::string());
}

void TApplication::ShowException(const std::string& message) {
  if (FErrorBox) {
    FErrorBox(message);
    return;
  }
  MessageBoxA(nullptr, message.c_str(), Title.c_str(), MB_OK | MB_ICONERROR);
}

void TApplication::ProcessMessages() {
  DeliverWaitingMessages();
}

void TScreen::SetCursor(TCursor cursor) {
  FCursor = cursor;
  // Any cursor other than crDefault shows the wait shape.
  winapi::SetCursor(LoadCursorA(nullptr, cursor == crDefault ? IDC_ARROW : IDC_WAIT));
}
