// The driver binding of kestrane-sim: a JavaScriptCore context of its own (not
// a page's) with `print(...)` and a `device` object over one sim::Device. The
// API is documented in README.md beside this file.
//
// Contract:
//  - Single-threaded: the driver, the pages and every queue of the device run
//    on the calling thread.
//  - A misused call throws an Error in the driver naming the call and what was
//    wrong ("device.run: seconds must be a finite number >= 0").
//  - `runFile` answers the process exit status: 0 when the script finished
//    without an uncaught error, 1 after printing the error to stderr. Every
//    page error is printed to stderr as it happens, and the status is 1 as well
//    when one of them was not expected (device.expectPageError, or
//    allowPageErrors) or an expected one never came.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/sim/SimDevice.h"

namespace simhost {

// An Internet date-time ("2025-03-01T12:00:00Z", "2025-03-01T15:00:00.250+03:00")
// as seconds since 1970, or empty.
std::optional<double> parseInternetDateTime(const std::string& text);

class Driver {
 public:
  explicit Driver(sim::Device& device);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  int runFile(const std::string& path);
  // Called with every effect as it is recorded (the console echo of --verbose).
  void setEcho(std::function<void(const sim::Json&)> echo);
  // Page errors are still printed but no longer fail the run.
  void allowPageErrors();
  int runSource(const std::string& source, const std::string& name);

  // One call of the `device` API with its arguments as JSON: the result, or an
  // error text (thrown in the driver as "device.<op>: <text>").
  struct Result {
    bool ok;
    sim::Json value;
    std::string error;
  };
  Result call(const std::string& op, const sim::Json& args);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace simhost
