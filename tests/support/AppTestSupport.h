// Shared pieces of the main-window tests: a recorder for the error box,
// the window built with a library's directory as the current one, its
// Config menu held open, and test objects that get a fresh window for each
// test function.
#pragma once

#include "app/Dulmots1.h"
#include "platform/Forms.h"
#include "tests/support/RecordingLibrary.h"

#include <QObject>
#include <QString>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;

// Catches what the window would show in its error box, and gives the box
// back to the hook it had before.
class TErrorRecorder {
public:
  TErrorRecorder();
  ~TErrorRecorder();
  TErrorRecorder(const TErrorRecorder&) = delete;
  TErrorRecorder& operator=(const TErrorRecorder&) = delete;
  std::vector<std::string> Messages;
  // Runs while the "box" is open, before it closes.
  std::function<void()> WhileOpen;
  int Open = 0;
  int MaxOpen = 0;

private:
  TApplication::TErrorBoxHook FPrevious;
};

// Builds TForm1 with the current directory set to dir while the window
// activates its component, and shows it unless told not to (showing
// activates it and fills the command tree).
std::unique_ptr<TForm1> MakeForm(const std::string& dir, bool show = true);

// Pumps events until pred is true or the time is up.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000);

// Clicks the window's Config button and, while its pop-up menu is open,
// runs whileOpen on it; returns once the menu has closed.
void WhileConfigMenuOpen(TForm1& form, const std::function<void(QMenu*)>& whileOpen);

QString Latin1(const std::string& bytes);
std::string Bytes(const QString& text);

// A test object whose test functions each get a fresh, shown window against
// the recording library.
class TFakeFormTest : public QObject {
  Q_OBJECT

protected:
  std::unique_ptr<TForm1> form;

private slots:
  void init() {
    RecordingLibrary::Get().Reset();
    form = MakeForm(RecordingLibrary::Dir());
  }
  void cleanup() {
    CommandHook = nullptr;
    form.reset();
  }
};

// The same against the simulated server, its command tree already filled.
class TSimServerFormTest : public QObject {
  Q_OBJECT

protected:
  std::unique_ptr<TForm1> form;

private slots:
  void init() {
    qunsetenv("DULMO_SIM_SCENARIO");
    form = MakeForm(DULMO_SIMSERVER_DIR);
    QVERIFY(WaitFor([&] { return form->TreeFilled(); }));
  }
  void cleanup() { form.reset(); }
};
