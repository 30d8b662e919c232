// kem's verbs. Each takes the words after its name and answers with its exit
// status: 0 all is well, 1 it found a problem, 2 the arguments are wrong.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace KEM::tool {

inline constexpr uint16_t kEnginePort = 7890;

struct Options {
  std::vector<std::string> words;  // the verb's positional words
  bool json = false;               // --json: the answer as JSON on standard output
  std::string jsonFile;            // check --json FILE: the report into FILE
  std::vector<std::string> exec;   // check --exec GROUP:NAME ...
  std::string marker;              // check --marker NAME
  int seconds = 3;                 // check --seconds N
  std::string scopes;              // allow --scopes WORDS
  uint16_t port = kEnginePort;     // --port N: an engine (or a test's listener) on another port
  bool portGiven = false;          // --port was given
  std::string address;             // lan on --address IP
  std::string host;                // pair --host H
  bool local = false;              // pair --local
  bool colour = false;             // standard output is a terminal that shows colour
};

class Screen;
// The verb's answer: the JSON (with --json) or the screen; returns status.
int Answer(const Options& options, const nlohmann::ordered_json& out, const Screen& screen, int status);
// A verb that could not do its work: {"verb", "done": false, "problem"}
// (with --json) or one line on standard error; exit status 1.
int Failed(const Options& options, const std::string& verb, const std::string& problem);

int Status(const Options& options);
int Check(const Options& options);
int Origin(const Options& options);
int Allow(const Options& options);
int Deny(const Options& options);
int Lock(const Options& options);
int Unlock(const Options& options);
int Lan(const Options& options);
int Pair(const Options& options);
int Devices(const Options& options);
int Unpair(const Options& options);

}  // namespace KEM::tool
