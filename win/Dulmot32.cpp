// DULMO Test Tool on Windows: sets the application title, builds the main
// window (which activates the card-server component), then shows it and
// runs the message loop until the window is closed. Exit code 0 after the
// window was closed, 1 when start-up failed.
#include "platform/Forms.h"
#include "win/Dulmots1.h"
#include "win/WinPlatform.h"

#include <memory>

namespace {

const char* const AppTitle = "DULMO Test Tool V2.04";

} // namespace

int main() {
  Application->Title = AppTitle;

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
    form.reset();
  }
  return code;
}
