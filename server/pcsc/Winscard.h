// PC/SC as this library calls it, the same on both systems: pcsc-lite's
// <winscard.h> on Linux, Windows' own (winscard.dll) on Windows. Windows
// names the ANSI forms (SCardListReadersA, SCARD_READERSTATEA) through
// macros, as this library uses them, and has no pcsc_stringify_error:
// PcscErrorText (PcscError.h) gives the text on both.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The library's texts are ANSI: the ...A forms of every call and structure.
#undef UNICODE
#include <winscard.h>
// The longest ATR, as pcsc-lite names it.
#ifndef MAX_ATR_SIZE
#define MAX_ATR_SIZE 33
#endif
#else
#include <winscard.h>
// The reader attributes (SCARD_ATTR_...), which Windows' winscard.h brings.
#include <reader.h>
#endif

// The part 10 request for a reader's feature list (SCardControl): the same
// control code on both systems, each in its own numbering.
#ifndef CM_IOCTL_GET_FEATURE_REQUEST
#define CM_IOCTL_GET_FEATURE_REQUEST SCARD_CTL_CODE(3400)
#endif

// What the error texts suggest when the PC/SC service cannot be reached.
#ifdef _WIN32
#define DULMO_PCSC_SERVICE_HINT "(is the Smart Card service running?)"
#else
#define DULMO_PCSC_SERVICE_HINT "(is pcscd running?)"
#endif
