// The card's functions of the PC/SC API as classes for capture/Run.h:
// connections, transactions, SCardStatus, SCardTransmit, SCardControl and
// the attributes.
#pragma once

#include "capture/Calls.h"

namespace capture {

template <class A> struct Connect {
  using Api = A;
  using Char = typename Api::Char;
  using Dword = typename Api::Dword;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Context, const Char*, Dword, Dword,
                                               typename Api::Handle*, Dword*);
  static constexpr const char* Base = "SCardConnect";
  static constexpr bool Charset = true;
  typename Api::Context context;
  const Char* reader;
  Dword share, protocols;
  typename Api::Handle* card;
  Dword* active;

  void Before() {}
  void In(Fields& fields, bool contents) const {
    fields.Number(F::Context, static_cast<uint64_t>(context));
    if (contents) {
      if (reader == nullptr)
        fields.Null(F::Reader);
      else
        fields.Text(F::Reader, Api::Utf8(reader, TextLength(reader, MaxText)));
    }
    fields.Number(F::Share, share);
    fields.Number(F::Protocols, protocols);
  }
  typename Api::Long Real(Fn fn) const {
    return fn(context, reader, share, protocols, card, active);
  }
  void Out(Session&, Fields& fields, typename Api::Long) const {
    if (card != nullptr)
      fields.Number(F::Card, static_cast<uint64_t>(*card));
    if (active != nullptr)
      fields.Number(F::Protocol, *active);
  }
  void Apply(Session&, const PcscCall& call) const {
    Put(card, Nth(call.out, F::Card));
    Put(active, Nth(call.out, F::Protocol));
  }
};

template <class A> struct Reconnect {
  using Api = A;
  using Dword = typename Api::Dword;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Handle, Dword, Dword, Dword, Dword*);
  static constexpr const char* Base = "SCardReconnect";
  static constexpr bool Charset = false;
  typename Api::Handle card;
  Dword share, protocols, init;
  Dword* active;

  void Before() {}
  void In(Fields& fields, bool) const {
    fields.Number(F::Card, static_cast<uint64_t>(card));
    fields.Number(F::Share, share);
    fields.Number(F::Protocols, protocols);
    fields.Number(F::Init, init);
  }
  typename Api::Long Real(Fn fn) const { return fn(card, share, protocols, init, active); }
  void Out(Session&, Fields& fields, typename Api::Long) const {
    if (active != nullptr)
      fields.Number(F::Protocol, *active);
  }
  void Apply(Session&, const PcscCall& call) const { Put(active, Nth(call.out, F::Protocol)); }
};

// SCardDisconnect and SCardEndTransaction: a card and a disposition;
// SCardBeginTransaction: the card alone.
template <class A, const char* Name> struct OnCard {
  using Api = A;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Handle, typename Api::Dword);
  static constexpr const char* Base = Name;
  static constexpr bool Charset = false;
  typename Api::Handle card;
  typename Api::Dword disposition;

  void Before() {}
  void In(Fields& fields, bool) const {
    fields.Number(F::Card, static_cast<uint64_t>(card));
    fields.Number(F::Disposition, disposition);
  }
  typename Api::Long Real(Fn fn) const { return fn(card, disposition); }
  void Out(Session&, Fields&, typename Api::Long) const {}
  void Apply(Session&, const PcscCall&) const {}
};

inline constexpr char DisconnectName[] = "SCardDisconnect";
inline constexpr char EndTransactionName[] = "SCardEndTransaction";

template <class A> struct BeginTransaction {
  using Api = A;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Handle);
  static constexpr const char* Base = "SCardBeginTransaction";
  static constexpr bool Charset = false;
  typename Api::Handle card;

  void Before() {}
  void In(Fields& fields, bool) const { fields.Number(F::Card, static_cast<uint64_t>(card)); }
  typename Api::Long Real(Fn fn) const { return fn(card); }
  void Out(Session&, Fields&, typename Api::Long) const {}
  void Apply(Session&, const PcscCall&) const {}
};

template <class A> struct Status {
  using Api = A;
  using Char = typename Api::Char;
  using Dword = typename Api::Dword;
  using Byte = unsigned char;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Handle, Char*, Dword*, Dword*, Dword*,
                                               Byte*, Dword*);
  static constexpr const char* Base = "SCardStatus";
  static constexpr bool Charset = true;
  typename Api::Handle card;
  Filled<Api, Char> names;
  Dword* state;
  Dword* protocol;
  Filled<Api, Byte> atr;

  Status(typename Api::Handle h, Char* n, Dword* nl, Dword* s, Dword* p, Byte* a, Dword* al)
      : card(h), names{n, nl, 0, F::Size, F::Names, F::Length, F::Memory, true}, state(s),
        protocol(p), atr{a, al, 0, F::AtrSize, F::Atr, F::AtrLength, F::AtrMemory, false} {}
  void Before() {
    names.Before();
    atr.Before();
  }
  void In(Fields& fields, bool) const {
    fields.Number(F::Card, static_cast<uint64_t>(card));
    names.In(fields);
    atr.In(fields);
  }
  typename Api::Long Real(Fn fn) const {
    return fn(card, names.buffer, names.length, state, protocol, atr.buffer, atr.length);
  }
  void Out(Session& session, Fields& fields, typename Api::Long result) const {
    names.Out(session, fields, result);
    if (state != nullptr)
      fields.Number(F::State, *state);
    if (protocol != nullptr)
      fields.Number(F::Protocol, *protocol);
    atr.Out(session, fields, result);
  }
  void Apply(Session& session, const PcscCall& call) const {
    names.Apply(session, call);
    Put(state, Nth(call.out, F::State));
    Put(protocol, Nth(call.out, F::Protocol));
    atr.Apply(session, call);
  }
};

template <class A> struct Transmit {
  using Api = A;
  using Dword = typename Api::Dword;
  using Pci = typename Api::IoRequest;
  using Byte = unsigned char;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Handle, const Pci*, const Byte*, Dword,
                                               Pci*, Byte*, Dword*);
  static constexpr const char* Base = "SCardTransmit";
  static constexpr bool Charset = false;
  typename Api::Handle card;
  const Pci* sendPci;
  const Byte* send;
  Dword sendLength;
  Pci* recvPci;
  Filled<Api, Byte> recv;

  Transmit(typename Api::Handle h, const Pci* sp, const Byte* s, Dword sl, Pci* rp, Byte* r,
           Dword* rl)
      : card(h), sendPci(sp), send(s), sendLength(sl),
        recvPci(rp), recv{r, rl, 0, F::Size, F::Recv, F::Length, F::Memory, false, false} {}
  void Before() { recv.Before(); }
  void In(Fields& fields, bool contents) const {
    fields.Number(F::Card, static_cast<uint64_t>(card));
    if (contents) {
      if (sendPci == nullptr) {
        fields.Null(F::Pci);
      } else {
        fields.Number(F::Pci, sendPci->dwProtocol);
        if (sendPci->cbPciLength != sizeof(Pci))
          fields.Number(F::PciLength, sendPci->cbPciLength);
      }
      fields.Bytes(F::Send, send, sendLength);
    }
    if (recvPci == nullptr)
      fields.Null(F::RecvPci);
    recv.In(fields);
  }
  typename Api::Long Real(Fn fn) const {
    return fn(card, Api::RealPci(sendPci), send, sendLength, recvPci, recv.buffer, recv.length);
  }
  void Out(Session& session, Fields& fields, typename Api::Long result) const {
    if (recvPci != nullptr) {
      fields.Number(F::RecvPci, recvPci->dwProtocol);
      if (recvPci->cbPciLength != sizeof(Pci))
        fields.Number(F::RecvPciLength, recvPci->cbPciLength);
    }
    recv.Out(session, fields, result);
  }
  void Apply(Session& session, const PcscCall& call) const {
    if (recvPci != nullptr) {
      Put(&recvPci->dwProtocol, Nth(call.out, F::RecvPci));
      if (const PcscValue* length = Nth(call.out, F::RecvPciLength))
        Put(&recvPci->cbPciLength, length);
    }
    recv.Apply(session, call);
  }
};

template <class A> struct Control {
  using Api = A;
  using Dword = typename Api::Dword;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Handle, Dword, const void*, Dword,
                                               void*, Dword, Dword*);
  static constexpr const char* Base = "SCardControl";
  static constexpr bool Charset = false;
  typename Api::Handle card;
  Dword code;
  const void* send;
  Dword sendLength;
  void* recv;
  Dword recvLength;
  Dword* returned;

  void Before() {}
  void In(Fields& fields, bool contents) const {
    fields.Number(F::Card, static_cast<uint64_t>(card));
    fields.Number(F::Code, code);
    if (contents)
      fields.Bytes(F::Send, send, sendLength);
    if (recv == nullptr)
      fields.Null(F::Size);
    else
      fields.Number(F::Size, recvLength);
  }
  typename Api::Long Real(Fn fn) const {
    return fn(card, code, send, sendLength, recv, recvLength, returned);
  }
  void Out(Session&, Fields& fields, typename Api::Long result) const {
    if (returned == nullptr)
      return;
    fields.Number(F::Length, *returned);
    if (result == 0 && recv != nullptr)
      fields.Bytes(F::Recv, recv, std::min(*returned, recvLength));
  }
  void Apply(Session&, const PcscCall& call) const {
    Put(returned, Nth(call.out, F::Length));
    PutBytes(recv, recvLength, Nth(call.out, F::Recv));
  }
};

template <class A> struct GetAttrib {
  using Api = A;
  using Dword = typename Api::Dword;
  using Byte = unsigned char;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Handle, Dword, Byte*, Dword*);
  static constexpr const char* Base = "SCardGetAttrib";
  static constexpr bool Charset = false;
  typename Api::Handle card;
  Dword attr;
  Filled<Api, Byte> data;

  GetAttrib(typename Api::Handle h, Dword id, Byte* buffer, Dword* length)
      : card(h), attr(id), data{buffer, length, 0, F::Size, F::Data, F::Length, F::Memory, false} {}
  void Before() { data.Before(); }
  void In(Fields& fields, bool) const {
    fields.Number(F::Card, static_cast<uint64_t>(card));
    fields.Number(F::Attr, attr);
    data.In(fields);
  }
  typename Api::Long Real(Fn fn) const { return fn(card, attr, data.buffer, data.length); }
  void Out(Session& session, Fields& fields, typename Api::Long result) const {
    data.Out(session, fields, result);
  }
  void Apply(Session& session, const PcscCall& call) const { data.Apply(session, call); }
};

template <class A> struct SetAttrib {
  using Api = A;
  using Dword = typename Api::Dword;
  using Byte = unsigned char;
  using Fn = typename Api::Long(CAPTURE_CALL*)(typename Api::Handle, Dword, const Byte*, Dword);
  static constexpr const char* Base = "SCardSetAttrib";
  static constexpr bool Charset = false;
  typename Api::Handle card;
  Dword attr;
  const Byte* data;
  Dword length;

  void Before() {}
  void In(Fields& fields, bool contents) const {
    fields.Number(F::Card, static_cast<uint64_t>(card));
    fields.Number(F::Attr, attr);
    if (contents)
      fields.Bytes(F::Data, data, length);
  }
  typename Api::Long Real(Fn fn) const { return fn(card, attr, data, length); }
  void Out(Session&, Fields&, typename Api::Long) const {}
  void Apply(Session&, const PcscCall&) const {}
};

} // namespace capture
