// DULMO Test Tool on Windows: sets the application title, builds the main
// window (which activates the card-server component), then shows it and
// runs the message loop until the window is closed. Exit code 0 after the
// window was closed, 1 when start-up failed or the session's recording
// could not be written, 2 when the recording would empty a file the
// session reads.
#include "platform/Forms.h"
#include "win/Dulmots1.h"
#include "win/WinPlatform.h"

#include <memory>

namespace {

const char* const AppTitle = "DULMO Test Tool V2.04";

} // namespace

int main() {
  Application->Title = AppTitle;

  // Before anything is opened: a recording that would empty what the
  // session reads is refused.
  if (const std::string refused = RefusedRecording(); !refused.empty()) {
    TWinPlatform::ReportStartupError(refused);
    return 2;
  }
  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>(Application);
  } catch (...) {
    TWinPlatform::ReportStartupError(CurrentExceptionMessage());
    return 1;
  }
  int code = 0;
  {
    const TWinPlatform platform(form->Window().Handle());
    form->Window().ShowCentred();
    code = TWinPlatform::RunMessageLoop();
    if (!form->FinishRecording() && code == 0)
      code = 1;
    form.reset();
  }
  return code;
}
