// An extension for throughput tests: one stage that runs the scriptable test tool, which prints
// "progress=0" to "progress={lines - 1}" on standard output and exits. Line i is progress
// i / (lines - 1), from 0 to 100 (a single line is 100). It declares no files.
//
// The tool's path is the external variable "toolPath". presets.lines (default 10000) sets the
// number of lines and presets.exitCode (default 0) the tool's exit code; any code but 0 fails the
// stage. presets.pidFileName makes the tool first write its pid to that file in the run's
// temporary directory, and presets.sleepMs makes it sleep that long before the lines, so that a
// test can find and outlive a running tool.

function settings(c) {
  const presets = c.params.presets !== null && typeof c.params.presets === "object"
      ? c.params.presets : {};
  return {
    lines: Number.isInteger(presets.lines) ? presets.lines : 10000,
    exitCode: Number.isInteger(presets.exitCode) ? presets.exitCode : 0,
    pidFileName: typeof presets.pidFileName === "string" ? presets.pidFileName : null,
    sleepMs: Number.isInteger(presets.sleepMs) ? presets.sleepMs : 0,
  };
}

export default {
  extensionMetadata() {
    return {
      name: "e2e-tool-lines",
      version: 1,
      description: "Prints progress lines through the test tool (throughput test fixture)",
      supportedMediaType: "video",
    };
  },

  extensionVariables() {
    return {
      toolPath: {
        type: "external",
        format: "string",
        defaultValue: null,
        description: "Absolute path of the scriptable test tool",
      },
    };
  },

  checkExtensionSupportsFile(c) {
    return c.params.mediaType === "video";
  },

  prepareExecutables(c) {
    return {tool: {absolutePath: c.variables.toolPath, healthcheck: {exitCode: 0, args: []}}};
  },

  prepareStages() {
    return {stages: [{id: "lines", executableId: "tool"}], files: {}};
  },

  makeStageArgs(c) {
    const {lines, exitCode, pidFileName, sleepMs} = settings(c);
    const first = [];
    if (pidFileName !== null)
      first.push("pidfile:" + c.environment.temporaryDirectory + "/" + pidFileName);
    if (sleepMs > 0) first.push("sleep:" + sleepMs);
    return [...first, "lines:" + lines + ":progress=", "exit:" + exitCode];
  },

  onNewLine(c) {
    const m = /^progress=(\d+)$/.exec(c.output.line);
    if (c.output.type !== "stdout" || !m) return {type: "skip"};
    const {lines} = settings(c);
    return {type: "progress", percentage: lines > 1 ? (Number(m[1]) * 100) / (lines - 1) : 100};
  },

  onExit(c) {
    if (c.output.type === "code" && c.output.code === 0) return {type: "complete"};
    return {type: "error", error: "tool failed: " + JSON.stringify(c.output)};
  },
};
