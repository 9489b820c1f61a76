// Runs the STEP reader program (StepReaderModule.h) on one file and gathers
// its answer (StepReaderChannel.h). The program is started with
// posix_spawn, so nothing runs in a forked copy of this process: locks that
// other threads hold at that moment (the log's, the heap's) are never
// inherited. The read costs only the child when OpenCASCADE crashes on the
// file or never finishes: the child is killed when the time limit passes,
// and either ends as a failed read naming the cause. The reader's log lines
// go to the engine log.
//
// Plain functions; any thread may run a read, several at a time.
#pragma once

#include <glm/vec3.hpp>

#include <string>
#include <vector>

namespace Meshes {

// The reader program beside the object that holds this code (the engine
// library, or a program linking the meshes statically), else where the
// build put it; empty, logged once, when there is none.
const std::string& StepReaderProgram();

// Runs `program` on `path` and puts the triangle corners it sends, in order,
// into `positions`. False with the reason in `error`, and `positions` empty,
// when the reader refuses the file (its reason), crashes ("the STEP reader
// crashed (signal N)"), does not finish within `timeLimitSeconds` ("the STEP
// reader did not finish within N s"; no limit when it is 0 or less), cannot
// be started, ends without a whole answer, or when there is no memory for
// the corners it announces.
bool RunStepReader(const std::string& program, const std::string& path, int timeLimitSeconds,
                   std::vector<glm::vec3>& positions, std::string& error);

} // namespace Meshes
