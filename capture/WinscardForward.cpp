// winscard.dll's functions beyond pcsc-lite's API (card types, reader
// groups, events, caches, icons ...): each passed on to the system's
// winscard.dll as it was called, registers and stack untouched, and named
// in the capture (capture/Session.h: Passed). A jump through a small
// trampoline needs no prototype, so every one of them is there and a
// program that imports any of them loads.
#include "capture/Session.h"
#include "capture/System.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>

// Those of Windows' winscard.dll that pcsc-lite has not.
#define DULMO_FORWARDED(X)                                                                         \
  X(ClassInstall32)                                                                                \
  X(SCardAccessNewReaderEvent)                                                                     \
  X(SCardAccessStartedEvent) X(SCardAddReaderToGroupA) X(SCardAddReaderToGroupW) X(SCardAudit) X(  \
      SCardForgetCardTypeA) X(SCardForgetCardTypeW) X(SCardForgetReaderA) X(SCardForgetReaderW)    \
      X(SCardForgetReaderGroupA) X(SCardForgetReaderGroupW) X(SCardGetCardTypeProviderNameA)       \
          X(SCardGetCardTypeProviderNameW) X(SCardGetDeviceTypeIdA) X(SCardGetDeviceTypeIdW) X(    \
              SCardGetProviderIdA) X(SCardGetProviderIdW) X(SCardGetReaderDeviceInstanceIdA)       \
              X(SCardGetReaderDeviceInstanceIdW) X(SCardGetReaderIconA) X(SCardGetReaderIconW) X(  \
                  SCardGetTransmitCount) X(SCardIntroduceCardTypeA) X(SCardIntroduceCardTypeW)     \
                  X(SCardIntroduceReaderA) X(SCardIntroduceReaderW) X(SCardIntroduceReaderGroupA)  \
                      X(SCardIntroduceReaderGroupW) X(SCardListCardsA) X(SCardListCardsW)          \
                          X(SCardListInterfacesA) X(SCardListInterfacesW)                          \
                              X(SCardListReadersWithDeviceInstanceIdA)                             \
                                  X(SCardListReadersWithDeviceInstanceIdW) X(SCardLocateCardsA)    \
                                      X(SCardLocateCardsW) X(SCardLocateCardsByATRA)               \
                                          X(SCardLocateCardsByATRW) X(SCardReadCacheA)             \
                                              X(SCardReadCacheW) X(SCardReleaseAllEvents)          \
                                                  X(SCardReleaseNewReaderEvent)                    \
                                                      X(SCardReleaseStartedEvent)                  \
                                                          X(SCardRemoveReaderFromGroupA)           \
                                                              X(SCardRemoveReaderFromGroupW) X(    \
                                                                  SCardSetCardTypeProviderNameA)   \
                                                                  X(SCardSetCardTypeProviderNameW) \
                                                                      X(SCardState)                \
                                                                          X(SCardWriteCacheA)      \
                                                                              X(SCardWriteCacheW)

namespace {

#define DULMO_NAME(name) #name,
constexpr const char* Names[] = {DULMO_FORWARDED(DULMO_NAME)};
constexpr int Count = sizeof Names / sizeof Names[0];
std::atomic<void*> GTargets[Count];

} // namespace

// Where the trampoline of function index jumps to: the system's function.
extern "C" void* DulmoForwardTarget(int index) {
  void* target = capture::Session::Get().Passed(Names[index]);
  if (target == nullptr) {
    capture::ErrorLine(std::string("dulmo capture: the system's winscard.dll has no ") +
                       Names[index] + ", which the program calls");
    std::abort();
  }
  GTargets[index].store(target);
  return target;
}

// One trampoline per function, numbered in the order of the list: it
// keeps the arguments where the caller put them (on 64-bit the four in
// registers are saved around the call that finds the target), then jumps.
#ifdef __i386__
#define DULMO_TRAMPOLINE(name)                                                                     \
  ".globl _dulmo_fwd_" #name "\n_dulmo_fwd_" #name ":\n"                                           \
  "  pushl $dulmo_index\n  call _DulmoForwardTarget\n  addl $4, %esp\n  jmp *%eax\n"               \
  ".set dulmo_index, dulmo_index + 1\n"
#else
#define DULMO_TRAMPOLINE(name)                                                                     \
  ".globl dulmo_fwd_" #name "\ndulmo_fwd_" #name ":\n"                                             \
  "  pushq %rcx\n  pushq %rdx\n  pushq %r8\n  pushq %r9\n  subq $40, %rsp\n"                       \
  "  movl $dulmo_index, %ecx\n  call DulmoForwardTarget\n"                                         \
  "  addq $40, %rsp\n  popq %r9\n  popq %r8\n  popq %rdx\n  popq %rcx\n  jmp *%rax\n"              \
  ".set dulmo_index, dulmo_index + 1\n"
#endif

asm(".text\n.set dulmo_index, 0\n" DULMO_FORWARDED(DULMO_TRAMPOLINE));
