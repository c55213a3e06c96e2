/*
 * Loads the recording library into the test process, scripts its replies and reads back the calls
 * it recorded, and builds the main window against it. A test registers replies by command prefix,
 * drives the window, then compares the recorded commands and requests. One library instance serves
 * the whole run, so its replies and records carry over from test to test until they are reset.
 * Error boxes go to a hook on the global Application, which holds one handler at a time.
 */
#include "tests/app/AppTestSupport.h"

#include "platform/Forms.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <dlfcn.h>
#include <stdexcept>

std::function<void(const std::string& command)> FakeCommandHook;

extern "C" __attribute__((visibility("default"))) void DulmoFakeCommandHook(const char* command,
                                                                            int32_t commandLength) {
  // An empty hook is the normal state between tests. The length bounds the copy, and a negative
  // one gives an empty string.
  if (FakeCommandHook)
    FakeCommandHook(std::string(command, static_cast<std::size_t>(std::max(commandLength, 0))));
}

std::string TFakeLibrary::Dir() {
  return DULMO_FAKES_DIR "/recording";
}

TFakeLibrary::TFakeLibrary() {
  const std::string file = Dir() + "/DULMO32.DLL";
  FHandle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FHandle == nullptr)
    throw std::runtime_error("cannot load " + file);
  FReset = reinterpret_cast<TFakeReset>(dlsym(FHandle, "FakeReset"));
  FSetReply = reinterpret_cast<TFakeSetReply>(dlsym(FHandle, "FakeSetReply"));
  FCallCount = reinterpret_cast<TFakeCallCount>(dlsym(FHandle, "FakeCallCount"));
  FCall = reinterpret_cast<TFakeCall>(dlsym(FHandle, "FakeCall"));
  FNotify = reinterpret_cast<TFakeNotify>(dlsym(FHandle, "FakeNotify"));
  // Checked once here, so the other methods call through these pointers without testing them.
  if (!FReset || !FSetReply || !FCallCount || !FCall || !FNotify)
    throw std::runtime_error("recording library without its control functions");
}

TFakeLibrary& TFakeLibrary::Get() {
  static TFakeLibrary library; // stays loaded for the whole run
  return library;
}

void TFakeLibrary::Reset() {
  FReset();
}

void TFakeLibrary::Reply(const std::string& prefix, const std::string& bytes, int32_t result) {
  FSetReply(prefix.c_str(), bytes.data(), static_cast<int32_t>(bytes.size()), result,
            FakeLengthAsWritten);
}

void TFakeLibrary::ReplyLines(const std::string& prefix, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines)
    bytes += line + "\r\n";
  Reply(prefix, bytes);
}

void TFakeLibrary::Fail(const std::string& prefix, int32_t code, const std::string& text) {
  Reply(prefix, "", code);
  Reply("System,Info,ErrText,", text);
}

std::vector<FakeCallInfo> TFakeLibrary::Calls() const {
  // The count is read once and sizes the vector, then each record is copied out by index.
  std::vector<FakeCallInfo> calls(static_cast<std::size_t>(FCallCount()));
  for (std::size_t i = 0; i < calls.size(); ++i)
    FCall(static_cast<int32_t>(i), &calls[i]);
  return calls;
}

std::vector<std::string> TFakeLibrary::Commands() const {
  std::vector<std::string> commands;
  for (const auto& call : Calls())
    commands.emplace_back(call.command, static_cast<std::size_t>(std::max(call.commandLength, 0)));
  return commands;
}

int TFakeLibrary::Notify(int32_t code, intptr_t lParam) {
  return FNotify(static_cast<uintptr_t>(code), lParam);
}

TErrorRecorder::TErrorRecorder() {
  // The handler keeps a pointer to this recorder, so the destructor has to replace it.
  Application->SetErrorBoxHook([this](const std::string& message) {
    Messages.push_back(message);
    ++Open;
    // Goes above 1 only if WhileOpen lets another message arrive before this one is closed.
    MaxOpen = std::max(MaxOpen, Open);
    if (WhileOpen)
      WhileOpen();
    --Open;
  });
}

TErrorRecorder::~TErrorRecorder() {
  // From here on, an error box that no recorder expects fails the running test.
  Application->SetErrorBoxHook(
      [](const std::string& message) { QFAIL(("unexpected error box: " + message).c_str()); });
}

std::unique_ptr<TForm1> MakeForm(const std::string& dir, bool show) {
  // Set before the form is constructed, and left that way afterwards.
  QDir::setCurrent(QString::fromStdString(dir));
  auto form = std::make_unique<TForm1>(Application);
  if (show) {
    form->show();
    form->activateWindow();
    if (!QTest::qWaitForWindowActive(form.get()))
      qWarning("the main window did not become active");
    QCoreApplication::processEvents();
  }
  return form;
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  // The condition comes first, so one that already holds returns true without pumping events.
  while (!pred()) {
    if (timer.elapsed() > timeoutMs)
      return false;
    QTest::qWait(5);
  }
  return true;
}

QString Latin1(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string Bytes(const QString& text) {
  return text.toLatin1().toStdString();
}
