// Running the real QuilvexC on a pseudo-terminal, as a user at a terminal would: the program
// is the session leader with the terminal as its standard input, output and error; keys are
// typed (or a signal sent) once a given moment has come; afterwards the terminal's settings
// are compared with those before the run and the input left unread is collected.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quilvex::test {

struct TerminalScript {
  // The moment: once this text has appeared on the terminal; when empty, once the program has
  // switched off line editing (its key read has begun).
  std::string waitFor;
  std::string keys;  // typed at that moment
  int signal = 0;    // or sent at that moment
};

// Keys typed once the key read has begun; a signal sent then; keys typed once a text is shown.
TerminalScript Typing(const std::string& keys);
TerminalScript Signalling(int signal);
TerminalScript TypingOnceShown(const std::string& text, const std::string& keys);

// The result of a run (made with RunQuilvex) and what the terminal saw; `output` holds every
// byte the terminal received.
struct TerminalOutcome : RunResult {
  bool sent = false;          // the moment came while the program ran, and the script was played
  bool settingsKept = false;  // the terminal's settings after the run equal those before it
  std::string leftUnread;     // typed input the program left for the next program
};

// When `standardErrorFile` is given, the program's standard error is that file (created anew)
// instead of the terminal. `alsoInChild`, when given, runs in the child before the program
// (false: the run is not made).
TerminalOutcome RunOnTerminal(const std::string& workingDirectory,
                              const std::vector<std::string>& args, const TerminalScript& script,
                              const std::string& standardErrorFile = "",
                              const std::function<bool()>& alsoInChild = {});

}  // namespace quilvex::test
