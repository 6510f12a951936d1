#pragma once
// Error lines of the engine's log fail the test that writes them, unless it says it expects them. Every
// test executable watches the log this way (error_log.cpp), whatever fixture or log observer a test uses:
// an error line nobody expected is a fault found, not noise.
//
//   skytest::ExpectErrorLog("has no operation named");
//   ... the steps that write the line ...

#include <string>

namespace skytest {

/// Declares that the running test writes error lines that contain `part` (one or more): they do not
/// fail it. The test fails when none of its error lines contains `part`, so that a declaration cannot
/// outlive the line it was made for. Declare before or after the line is written, any time in the test.
void ExpectErrorLog(std::string part);

}  // namespace skytest
