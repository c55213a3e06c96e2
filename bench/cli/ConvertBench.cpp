// What dulmo convert takes of memory and time for large sources: a field
// recording (commands, events and cards), .dump traces in both of the
// peers' forms and a script, each about 60 MB, converted to each target the
// source allows. Prints the peak resident memory of the whole process
// against the size of the file, beside a conversion of a one-line file in
// the same run (the program's own memory), and the time per MB; and the
// time of a script of nested empty repeat blocks beside a one-line script.
// Other builds of dulmo named after the size run the same conversions in
// the same run, each on a line of its own under this build's.
//
// Usage: cli_convert_bench [MB [OTHER-DULMO...]]   (default 60)
#include "bench/cli/Spawn.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace clibench;

// The most memory conversion may take, as a multiple of the file, above
// the program's own.
constexpr double Goal = 3.0;

std::string Hex(unsigned value, int bytes) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    const unsigned byte = (value >> (8 * (i % 4))) & 0xFF;
    out += i > 0 ? " " : "";
    out += Digits[byte >> 4];
    out += Digits[byte & 0x0F];
  }
  return out;
}

// Writes lines made by next(i, text) until the file holds bytes.
template <class F> std::size_t Fill(const std::string& file, std::size_t bytes, F&& next) {
  std::ofstream out(file, std::ios::binary);
  std::string text;
  std::size_t size = 0;
  for (unsigned i = 0; size < bytes; ++i) {
    text.clear();
    next(i, text);
    out << text;
    size += text.size();
  }
  return size;
}

// A session in the field: a card comes, a few commands, the card goes.
std::size_t Recording(const std::string& file, std::size_t bytes) {
  std::size_t size = 0;
  {
    std::ofstream(file) << "dulmo recording 1\ntool dulmo 2.04\nlibrary PC/SC card-server "
                           "library 2.04\ndevice 0 Virtual PCD 00 00\ncurrent 0 auto\n";
  }
  std::ofstream out(file, std::ios::app | std::ios::binary);
  long long ms = 0;
  std::string text;
  for (unsigned i = 0; size < bytes; ++i) {
    const auto at = [&ms](int step) {
      ms += step;
      return std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
    };
    text = at(5) + " event CardDetect 0\n" + at(1) + " event CardActive 0\n" + at(0) +
           " card \"T=1\" 3B 80 80 01 01\n" + at(2) +
           " command 0.412ms Card,Apdu, 00 A4 00 0C 02 3F 00 -> 90 00\n" + at(1) +
           " command 1.204ms Card,Apdu, 00 B0 00 00 20 -> " + Hex(i, 32) + " 90 00\n" + at(1) +
           " command 0.311ms Card,Apdu, 00 84 00 00 08 -> " + Hex(i * 7, 8) + " 90 00\n" + at(1) +
           " command 0.020ms Card,Info, -> 44 65 76 69 63 65 3A 20 30\n" + at(3) +
           " event CardWait 0\n";
    out << text;
    size += text.size();
  }
  return size;
}

// Without markers, the call's time between command and response.
std::size_t PlainDump(const std::string& file, std::size_t bytes) {
  return Fill(file, bytes, [](unsigned i, std::string& text) {
    text = "00A4000C023F00\n# 1ms\n9000\n00B0000008\n# 2ms\n" + Hex(i, 8) + "9000\n";
  });
}

std::size_t MarkedDump(const std::string& file, std::size_t bytes) {
  return Fill(file, bytes, [](unsigned i, std::string& text) {
    text = "# Sent\n00B0000008\n# Received in 2ms\n" + Hex(i, 8) + "9000\n";
  });
}

// Under the million steps a script may unroll to.
std::size_t Script(const std::string& file, std::size_t bytes) {
  return Fill(file, bytes, [](unsigned i, std::string& text) {
    text = "Card,Apdu, 00 D6 00 00 10 " + Hex(i, 16) + " -> 90 00 # update\nsleep 1ms\n";
  });
}

struct TCase {
  const char* what;
  std::string from;
  std::size_t (*make)(const std::string&, std::size_t);
  std::vector<std::string> targets;
  bool goal; // a script is parsed whole, as run parses it: not under the goal
};

} // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::stoul(argv[1]) : 60;
  std::vector<std::string> programs = {DULMO_PROGRAM};
  for (int i = 2; i < argc; ++i)
    programs.emplace_back(argv[i]);
  const std::string dir = TempDir();
  const TCase cases[] = {
      {"field recording", "recording", Recording, {"dls", "scriptor", "dump", "recording"}, true},
      {".dump, no markers", "dump", PlainDump, {"dls", "recording"}, true},
      {".dump, markers", "dump", MarkedDump, {"dls", "dump"}, true},
      {".dls script (*)", "dls", Script, {"scriptor"}, false},
  };
  bool met = true;
  bool failed = false;
  std::printf("dulmo convert, whole process: peak resident memory against the file (goal: at "
              "most %.1fx the file above a one-line file's, for recordings and traces)\n",
              Goal);
  std::printf("  %-18s %-10s %9s %11s %9s %12s %10s\n", "source", "to", "file MB", "peak MB",
              "x file", "x file above", "s per MB");
  for (const TCase& c : cases) {
    const std::string file = dir + "/big." + c.from;
    const double size = static_cast<double>(c.make(file, mb * 1024 * 1024)) / (1024.0 * 1024);
    const std::string tiny = dir + "/tiny." + c.from;
    c.make(tiny, 1);
    for (const std::string& to : c.targets)
      for (const std::string& program : programs) {
        const auto run = [&](const std::string& source) {
          return RunProcess(
              {program, "convert", "--from", c.from, source, "--to", to, "-o", dir + "/out"});
        };
        const TProcessRun base = run(tiny);
        const TProcessRun big = run(file);
        const char* what = program == programs.front() ? c.what : "  (other build)";
        if (base.code != 0 || big.code != 0) {
          std::printf("  %-18s %-10s failed (exit %d, %d)\n", what, to.c_str(), base.code,
                      big.code);
          failed = failed || program == programs.front();
          continue;
        }
        const double peak = static_cast<double>(big.maxRssKb) / 1024;
        const double above = static_cast<double>(big.maxRssKb - base.maxRssKb) / 1024 / size;
        if (program == programs.front() && c.goal)
          met = met && above <= Goal;
        std::printf("  %-18s %-10s %9.1f %11.1f %8.2fx %11.2fx %10.4f\n", what, to.c_str(), size,
                    peak, peak / size, above, big.ms / 1000 / size);
      }
  }

  // Time proportional to the input: nested repeat blocks that send nothing.
  const std::string nested = dir + "/nested.dls";
  const std::string single = dir + "/single.dls";
  std::ofstream(nested) << "repeat 2147483647\n  repeat 2147483647\n  end\nend\n";
  std::ofstream(single) << "Card,Apdu, 00 A4 00 0C\n";
  std::vector<double> one, many;
  for (int round = 0; round < 5; ++round) {
    one.push_back(TimeProcess({DULMO_PROGRAM, "convert", "--from", "dls", single, "--to",
                               "scriptor", "-o", dir + "/out"}));
    many.push_back(TimeProcess({DULMO_PROGRAM, "convert", "--from", "dls", nested, "--to",
                                "scriptor", "-o", dir + "/out"}));
  }
  std::printf("(*) a script is parsed whole, as dulmo run parses it: not under the goal\n");
  std::printf("a script of two nested empty repeats of 2147483647 rounds: %.1f ms, a one-line "
              "script %.1f ms (%.2fx), medians of 5\n",
              Median(many), Median(one), Median(many) / Median(one));
  std::printf("memory: %s\n", failed ? "a conversion FAILED" : met ? "goal met" : "goal NOT met");
  std::filesystem::remove_all(dir);
  return failed ? 1 : 0;
}
