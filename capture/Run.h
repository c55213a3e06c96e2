// One PC/SC call, as each mode makes it: forwarded to the system's library
// (and written to the capture), or answered from the capture. Each
// function of the API is a class (capture/Calls.h, capture/CallsCard.h)
// that holds the program's arguments and says
//
//   In(fields, contents)  its arguments: the scalars, and with contents
//                         what the program's pointers point to;
//   Before()              what it reads before the library may change it;
//   Real(function)        the call to the system's library;
//   Out(session, fields, result)  what the library handed back;
//   Apply(session, call)  a recorded call's results into the program's
//                         arguments.
//
// The pointers are read only where the library took them (the result
// says so), so a pointer that the library refused is never followed.
#pragma once

#include "capture/Fields.h"
#include "capture/Session.h"

#include <new>
#include <string>

namespace capture {

// What a call that was not recorded returns in a replay.
constexpr uint32_t NotRecordedResult = 0x80100001u; // SCARD_F_INTERNAL_ERROR
constexpr uint32_t NoServiceResult = 0x8010001Du;   // SCARD_E_NO_SERVICE
constexpr uint32_t NoMemoryResult = 0x80100006u;    // SCARD_E_NO_MEMORY

// The function's name as the capture writes it: the Windows forms with
// their A or W.
template <class C> const std::string& NameOf() {
  static const std::string name =
      std::string(C::Base) + std::string(C::Charset ? C::Api::Suffix : std::string_view());
  return name;
}

template <class C> typename C::Api::Long Replayed(Session& session, C& call) {
  using Long = typename C::Api::Long;
  if (!session.Playable())
    return static_cast<Long>(NoServiceResult);
  try {
    std::vector<PcscArgument> scalars;
    Fields fields(scalars);
    call.Before();
    call.In(fields, false);
    PcscCall answer;
    if (!session.Answer(
            NameOf<C>(), scalars,
            [&call](std::vector<PcscArgument>& all) {
              Fields full(all);
              call.In(full, true);
            },
            answer))
      return static_cast<Long>(NotRecordedResult);
    session.Took(answer.tookUs);
    call.Apply(session, answer);
    return static_cast<Long>(answer.result);
  } catch (const std::bad_alloc&) {
    return static_cast<Long>(NoMemoryResult);
  } catch (...) { // nothing leaves the library for the program's C frames
    return static_cast<Long>(NotRecordedResult);
  }
}

template <class C> typename C::Api::Long Run(C& call) {
  using Long = typename C::Api::Long;
  Session& session = Session::Get();
  if (session.Which() == Mode::Replay)
    return Replayed(session, call);
  static const auto real = reinterpret_cast<typename C::Fn>(session.Real(NameOf<C>().c_str()));
  if (real == nullptr)
    return static_cast<Long>(NoServiceResult);
  const Reentry reentry;
  if (session.Which() != Mode::Capture || reentry.Nested())
    return call.Real(real);
  call.Before();
  PcscCall record;
  record.atUs = session.Now();
  const Long result = call.Real(real);
  record.tookUs = session.Now() - record.atUs;
  try {
    record.function = NameOf<C>();
    record.result = static_cast<uint32_t>(result);
    Fields in(record.in);
    call.In(in, recording::TookPointers(record.result));
    Fields out(record.out);
    call.Out(session, out, result);
    session.Record(record);
  } catch (...) { // the program gets its result all the same
    session.Problem("a call of " + NameOf<C>() + " could not be recorded (out of memory)");
  }
  return result;
}

} // namespace capture
