// Shared pieces of the main-window tests: the recording card-server
// library, a recorder for the error box and a fixture that builds the
// window with the current directory set to a library's directory.
#pragma once

#include "app/Dulmots1.h"
#include "tests/fakes/FakeControl.h"

#include <QObject>
#include <QString>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The recording library of tests/fakes, loaded by the test itself so that
// its records outlive the component's FreeLibrary.
class TFakeLibrary {
public:
  static TFakeLibrary& Get();
  static std::string Dir();

  void Reset();
  void Reply(const std::string& prefix, const std::string& bytes, int32_t result = 0);
  // Lines, each ended by CR LF.
  void ReplyLines(const std::string& prefix, const std::vector<std::string>& lines);
  // The command fails with code; "System,Info,ErrText," then gives text.
  void Fail(const std::string& prefix, int32_t code, const std::string& text);
  std::vector<FakeCallInfo> Calls() const;
  std::vector<std::string> Commands() const;
  // Posts a notification to the registered window.
  int Notify(int32_t code, intptr_t lParam);

private:
  TFakeLibrary();
  void* FHandle = nullptr;
  TFakeReset FReset = nullptr;
  TFakeSetReply FSetReply = nullptr;
  TFakeCallCount FCallCount = nullptr;
  TFakeCall FCall = nullptr;
  TFakeNotify FNotify = nullptr;
};

// Runs at the start of every call of the recording library.
extern std::function<void(const std::string& command)> FakeCommandHook;

// Catches what the window would show in its error box.
class TErrorRecorder {
public:
  TErrorRecorder();
  ~TErrorRecorder();
  std::vector<std::string> Messages;
  // Runs while the "box" is open, before it closes.
  std::function<void()> WhileOpen;
  int Open = 0;
  int MaxOpen = 0;
};

// Builds TForm1 with the current directory set to dir, and shows it unless
// told not to (showing activates it and fills the command tree).
std::unique_ptr<TForm1> MakeForm(const std::string& dir, bool show = true);

// Pumps events until pred is true or the time is up.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000);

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
    TFakeLibrary::Get().Reset();
    form = MakeForm(TFakeLibrary::Dir());
  }
  void cleanup() {
    FakeCommandHook = nullptr;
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
