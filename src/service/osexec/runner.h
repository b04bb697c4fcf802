// Starting an external tool and following its output line by line.
//
// `executor_start_command` starts the program (never through a shell; each argument stays one
// argument) and returns at once with a kill sender and the receiving end of the output channel.
// Every line of standard output and standard error arrives as an item, and last of all, once,
// the exit. Any clone of the kill sender can end the process early; releasing every clone while
// the process runs ends it too. A kill ends the whole process group, so tools the program started
// in turn die with it.
//
// Once the process has ended, its pipes are read for at most `kDrainAfterExit` (250 ms) more: a
// descendant that left the group can hold them open for ever. Then they are closed, what they
// held is delivered and the exit follows; output written after that is lost. Lines reach the
// channel in batches, each holding what one read completed, so a batch never waits for more.
// A consumer of many lines takes them with `async_receive_all`, a batch at a time: awaiting
// each line on its own costs about as much as reading and cutting it.
//
//   auto started = TW_TRY(executor_start_command(executor, "/usr/bin/ffmpeg", {"-i", in, out}));
//   std::vector<ExecutorOutput> items;
//   while (co_await started.output.async_receive_all(items)) { for (auto& item : items) ... }
//   co_await process_send_kill(started.kill);   // from anywhere, to stop it early
#pragma once

#include "service/osexec/process_output.h"
#include "utils/channel.h"
#include "utils/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace tw::service::osexec {

struct KillRequest {};
using KillRequestSender = Sender<KillRequest>;

struct StartedCommand {
  KillRequestSender kill;
  Receiver<ExecutorOutput> output;
};

// Starts the process and its reader and exit-waiter tasks on `executor`. The error reads
// "executor-start-command-failed: {program}" over the OS error.
Result<StartedCommand> executor_start_command(const boost::asio::any_io_executor& executor,
                                              std::string program, std::vector<std::string> args);

struct StartedBatchedCommand {
  KillRequestSender kill;
  Receiver<ExecutorBatch> output;
};

// The same process and the same order of lines and exit, for a consumer that takes lines as
// views: each item holds the lines one read completed (up to 1024), nothing copied.
Result<StartedBatchedCommand> executor_start_command_batched(
    const boost::asio::any_io_executor& executor, std::string program,
    std::vector<std::string> args);

// Delivers one kill request; returns at once when the process's exit waiter has already ended.
boost::asio::awaitable<void> process_send_kill(KillRequestSender sender);

}  // namespace tw::service::osexec
