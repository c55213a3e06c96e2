// The application and screen objects.
#pragma once

#include "platform/Classes.h"

#include <functional>
#include <string>

enum TCursor : int { crDefault = 0, crHourGlass = -11 };

class TApplication : public TComponent {
public:
  TApplication() : TComponent(nullptr) {}

  std::string Title;

  // Call inside a catch block: shows the message of the exception being
  // handled in the error box.
  void HandleException(TObject* Sender);
  // Shows message in the error box (a modal box captioned with Title).
  void ShowException(const std::string& message);
  // Delivers every window message waiting at the time of the call.
  void ProcessMessages();

  using TErrorBoxHook = std::function<void(const std::string& message)>;
  // Without a hook the message goes to MessageBoxA: a modal box on Windows,
  // a line on standard error elsewhere.
  void SetErrorBoxHook(TErrorBoxHook hook) { FErrorBox = std::move(hook); }
  const TErrorBoxHook& ErrorBoxHook() const { return FErrorBox; }

private:
  TErrorBoxHook FErrorBox;
};

class TScreen {
public:
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor cursor);

private:
  TCursor FCursor = crDefault;
};

extern TApplication* const Application;
extern TScreen* const Screen;

// Message of the exception being handled (call inside a catch block).
std::string CurrentExceptionMessage();
