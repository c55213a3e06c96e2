// The context's functions of the PC/SC API as classes for capture/Run.h:
// contexts, reader lists, SCardGetStatusChange, SCardFreeMemory. Written
// once for every form of the API (Api: pcsc-lite's, Windows' ANSI and wide
// forms; capture/PcscLite.cpp, capture/Winscard.cpp).
#pragma once

#include "capture/ApiParts.h"
#include "capture/Run.h"

namespace capture {

using F = PcscField;

// A buffer that the library fills with units (characters or bytes) and
// whose length it hands back through length: the program's buffer, or
// (where the function allocates) one the library allocates for
// SCARD_AUTOALLOCATE, whose pointer it puts where buffer points.
template <class Api, class Unit> struct Filled {
  using Dword = typename Api::Dword;
  Unit* buffer;
  Dword* length;
  Dword given = 0;
  PcscField size, content, count, memory;
  bool text;
  bool allocates = true;

  void Before() { given = length != nullptr ? *length : 0; }
  bool Allocated() const { return allocates && buffer != nullptr && given == Api::AutoAllocate; }
  void In(Fields& fields) const {
    if (allocates)
      fields.Size(size, buffer, length, given, Api::AutoAllocate);
    else
      fields.Size(size, buffer, length, given, static_cast<Dword>(given + 1));
  }

  void Out(Session& session, Fields& fields, typename Api::Long result) const {
    if (length == nullptr)
      return;
    fields.Number(count, *length);
    if (buffer == nullptr)
      return;
    const Unit* data = Allocated() ? *reinterpret_cast<Unit* const*>(buffer) : buffer;
    if (data == nullptr)
      return;
    if (result == 0) {
      const std::size_t units = Allocated() ? *length : std::min(*length, given);
      if (text)
        fields.Text(content, Api::Utf8(reinterpret_cast<const typename Api::Char*>(data), units));
      else
        fields.Bytes(content, data, units);
    }
    // The library may hand out memory even where the call fails.
    if (Allocated())
      fields.Number(memory, session.Remember(data));
  }

  void Apply(Session& session, const PcscCall& call) const {
    Put(length, Nth(call.out, count));
    if (buffer == nullptr || length == nullptr)
      return;
    const PcscValue* recorded = Nth(call.out, content);
    std::basic_string<Unit> units;
    if (recorded != nullptr && recorded->form == PcscValue::Form::Bytes) {
      if (text) {
        const auto native = Api::Native(recorded->bytes);
        units.assign(reinterpret_cast<const Unit*>(native.data()), native.size());
      } else {
        units.assign(reinterpret_cast<const Unit*>(recorded->bytes.data()), recorded->bytes.size());
      }
    }
    if (!Allocated()) {
      std::copy_n(units.data(), std::min<std::size_t>(units.size(), given), buffer);
      return;
    }
    const PcscValue* number = Nth(call.out, memory);
    if (number == nullptr)
      return;
    void* copy =
        session.Allocate(std::max<std::size_t>(units.size(), 1) * sizeof(Unit), number->number);
    std::copy_n(units.data(), units.size(), static_cast<Unit*>(copy));
    *reinterpret_cast<Unit**>(buffer) = static_cast<Unit*>(copy);
  }
};

template <class A> struct EstablishContext {
  using Api = A;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Dword, const void*, const void*,
                                               typename Api::Context*);
  static constexpr const char* Base = "SCardEstablishContext";
  static constexpr bool Charset = false;
  typename Api::Dword scope;
  const void* reserved1;
  const void* reserved2;
  typename Api::Context* context;

  void Before() {}
  void In(Fields& fields, bool) const { fields.Number(F::Scope, scope); }
  typename Api::Long Real(Fn fn) const { return fn(scope, reserved1, reserved2, context); }
  void Out(Session&, Fields& fields, typename Api::Long) const {
    if (context != nullptr)
      fields.Number(F::Context, static_cast<uint64_t>(*context));
  }
  void Apply(Session&, const PcscCall& call) const { Put(context, Nth(call.out, F::Context)); }
};

// The functions that take a context alone: SCardReleaseContext,
// SCardIsValidContext, SCardCancel.
template <class A, const char* Name> struct OnContext {
  using Api = A;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Context);
  static constexpr const char* Base = Name;
  static constexpr bool Charset = false;
  typename Api::Context context;

  void Before() {}
  void In(Fields& fields, bool) const { fields.Number(F::Context, static_cast<uint64_t>(context)); }
  typename Api::Long Real(Fn fn) const { return fn(context); }
  void Out(Session&, Fields&, typename Api::Long) const {}
  void Apply(Session&, const PcscCall&) const {}
};

inline constexpr char ReleaseContextName[] = "SCardReleaseContext";
inline constexpr char IsValidContextName[] = "SCardIsValidContext";
inline constexpr char CancelName[] = "SCardCancel";

template <class A> struct ListReaderGroups {
  using Api = A;
  using Char = typename Api::Char;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Context, Char*, typename Api::Dword*);
  static constexpr const char* Base = "SCardListReaderGroups";
  static constexpr bool Charset = true;
  typename Api::Context context;
  Filled<Api, Char> groups;

  ListReaderGroups(typename Api::Context c, Char* buffer, typename Api::Dword* length)
      : context(c), groups{buffer, length, 0, F::Size, F::Groups, F::Length, F::Memory, true} {}
  void Before() { groups.Before(); }
  void In(Fields& fields, bool) const {
    fields.Number(F::Context, static_cast<uint64_t>(context));
    groups.In(fields);
  }
  typename Api::Long Real(Fn fn) const { return fn(context, groups.buffer, groups.length); }
  void Out(Session& session, Fields& fields, typename Api::Long result) const {
    groups.Out(session, fields, result);
  }
  void Apply(Session& session, const PcscCall& call) const { groups.Apply(session, call); }
};

template <class A> struct ListReaders {
  using Api = A;
  using Char = typename Api::Char;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Context, const Char*, Char*,
                                               typename Api::Dword*);
  static constexpr const char* Base = "SCardListReaders";
  static constexpr bool Charset = true;
  typename Api::Context context;
  const Char* groupsAsked;
  Filled<Api, Char> readers;

  ListReaders(typename Api::Context c, const Char* g, Char* buffer, typename Api::Dword* length)
      : context(c), groupsAsked(g), readers{buffer,     length,    0,         F::Size,
                                            F::Readers, F::Length, F::Memory, true} {}
  void Before() { readers.Before(); }
  void In(Fields& fields, bool contents) const {
    fields.Number(F::Context, static_cast<uint64_t>(context));
    if (contents) {
      if (groupsAsked == nullptr)
        fields.Null(F::Groups);
      else
        fields.Text(F::Groups, Api::Utf8(groupsAsked, ListLength(groupsAsked, MaxText)));
    }
    readers.In(fields);
  }
  typename Api::Long Real(Fn fn) const {
    return fn(context, groupsAsked, readers.buffer, readers.length);
  }
  void Out(Session& session, Fields& fields, typename Api::Long result) const {
    readers.Out(session, fields, result);
  }
  void Apply(Session& session, const PcscCall& call) const { readers.Apply(session, call); }
};

template <class A> struct FreeMemory {
  using Api = A;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Context, const void*);
  static constexpr const char* Base = "SCardFreeMemory";
  static constexpr bool Charset = false;
  typename Api::Context context;
  const void* memory;
  uint64_t number = 0;

  void Before() { number = memory != nullptr ? Session::Get().Number(memory) : 0; }
  void In(Fields& fields, bool) const {
    fields.Number(F::Context, static_cast<uint64_t>(context));
    if (memory == nullptr)
      fields.Null(F::Memory);
    else
      fields.Number(F::Memory, number);
  }
  typename Api::Long Real(Fn fn) const { return fn(context, memory); }
  void Out(Session& session, Fields&, typename Api::Long result) const {
    if (result == 0 && number != 0)
      session.Forget(memory);
  }
  void Apply(Session& session, const PcscCall& call) const {
    if (call.result == 0 && number != 0)
      session.Free(memory);
  }
};

template <class A> struct GetStatusChange {
  using Api = A;
  using State = typename Api::ReaderState;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Context, typename Api::Dword, State*,
                                               typename Api::Dword);
  static constexpr const char* Base = "SCardGetStatusChange";
  static constexpr bool Charset = true;
  typename Api::Context context;
  typename Api::Dword timeout;
  State* states;
  typename Api::Dword count;

  std::size_t Shown() const {
    return states == nullptr ? 0 : std::min<std::size_t>(count, MaxReaderStates);
  }
  void Before() {}
  void In(Fields& fields, bool contents) const {
    fields.Number(F::Context, static_cast<uint64_t>(context));
    fields.Number(F::Timeout, timeout);
    fields.Number(F::Count, count);
    if (!contents)
      return;
    for (std::size_t i = 0; i < Shown(); ++i) {
      const State& state = states[i];
      if (state.szReader == nullptr)
        fields.Null(F::Reader);
      else
        fields.Text(F::Reader, Api::Utf8(state.szReader, TextLength(state.szReader, MaxText)));
      fields.Number(F::Current, state.dwCurrentState);
    }
  }
  typename Api::Long Real(Fn fn) const { return fn(context, timeout, states, count); }
  void Out(Session&, Fields& fields, typename Api::Long result) const {
    if (!recording::TookPointers(static_cast<uint32_t>(result)))
      return;
    for (std::size_t i = 0; i < Shown(); ++i) {
      const State& state = states[i];
      fields.Number(F::Event, state.dwEventState);
      fields.Bytes(F::Atr, state.rgbAtr, std::min<std::size_t>(state.cbAtr, sizeof state.rgbAtr));
    }
  }
  void Apply(Session&, const PcscCall& call) const {
    for (std::size_t i = 0; i < Shown(); ++i) {
      State& state = states[i];
      Put(&state.dwEventState, Nth(call.out, F::Event, i));
      if (const PcscValue* atr = Nth(call.out, F::Atr, i))
        state.cbAtr =
            static_cast<typename Api::Dword>(PutBytes(state.rgbAtr, sizeof state.rgbAtr, atr));
    }
  }
};

} // namespace capture
