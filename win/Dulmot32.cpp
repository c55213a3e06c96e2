// DULMO Test Tool on Windows: sets the application title, builds the main
// window (which activates the card-server component), then shows it and
// runs the message loop until the window is closed. Exit code 0 after the
// window was closed, 1 when start-up failed or the session's recording
// could not be written, 2 when the recording would empty a file the
// session reads.
#include "core/MainForm.h"
#include "platform/Forms.h"
#include "win/Dulmots1.h"
#include "win/WinPlatform.h"

#include <memory>

int main() {
  int code = 0;
  std::unique_ptr<TForm1> form = StartMainForm<TForm1>(TWinPlatform::ReportStartupError, code);
  if (form == nullptr)
    return code;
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
