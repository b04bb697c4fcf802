// Helpers that the four predefined extensions share. The program loads this module into every
// extension runtime and sets it as a global (the manifest's `js_platform`), so the extensions
// reach it as globalThis.tarnwhistlePlatform, and only from inside their hooks: at module load
// the global may not be there yet.

// The health checks the manifest gives for the same tools: an extension checks its tool as the
// program checked it when the tool was installed.
const kHealthchecks = {
  ffmpeg: {exitCode: 0, args: ["-version"], combinedOutputRegex: "^ffmpeg version"},
  ghostscript: {exitCode: 0, args: ["--version"], combinedOutputRegex: "^[0-9]+\\.[0-9]+"},
};

const kQualities = ["high", "medium", "low"];

function durationUsOf(line) {
  const m = /^\s*Duration: (\d+):(\d\d):(\d\d(?:\.\d+)?)/.exec(line);
  if (!m) return null;
  return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1e6;
}

export default {
  // The input's extension without its dot, in lower case: "MOV" and ".mov" are both "mov".
  inputExtension(c) {
    return String(c.filesParams.inputFileExtension).replace(/^\.+/, "").toLowerCase();
  },

  // The preset's quality; a missing or unknown one is "medium", the predefined preset's value.
  quality(c) {
    const presets = c.params !== null && typeof c.params === "object" ? c.params.presets : null;
    const quality = presets !== null && typeof presets === "object" ? presets.quality : null;
    const type = quality !== null && typeof quality === "object" ? quality.type : null;
    return kQualities.includes(type) ? type : "medium";
  },

  // The value of a quality-keyed table, e.g. pick(c, {high: 23, medium: 28, low: 33}).
  pick(c, byQuality) {
    return byQuality[this.quality(c)];
  },

  executable(tool, absolutePath) {
    const healthcheck = kHealthchecks[tool];
    if (healthcheck === undefined) throw new Error("no health check for tool " + tool);
    return {absolutePath, healthcheck: {...healthcheck, args: [...healthcheck.args]}};
  },

  // `run` is the state one instance keeps over its stage's lines: {durationUs, lastErrorLine,
  // sawStderr}, made by each extension (one instance serves one job iteration).
  //
  // Remembers the last non-blank line of standard error, or of standard output while standard
  // error has said nothing (ghostscript reports some errors there).
  noteLine(run, output) {
    const line = String(output.line).trim();
    if (line === "") return;
    if (output.type === "stderr") {
      run.lastErrorLine = line;
      run.sawStderr = true;
    } else if (!run.sawStderr) {
      run.lastErrorLine = line;
    }
  },

  // ffmpeg with "-progress pipe:1": the input's duration comes from ffmpeg's own banner on
  // standard error ("  Duration: 00:00:05.00, ..."), before anything is encoded; every
  // "out_time_us" (and "out_time_ms", also in microseconds) is its share of it, and
  // "progress=end" is 100. Without a duration (a still image) progress is indeterminate.
  ffmpegProgress(run, c) {
    const {type, line} = c.output;
    this.noteLine(run, c.output);
    if (type === "stderr") {
      const duration = run.durationUs === null ? durationUsOf(line) : null;
      if (duration === null) return {type: "skip"};
      run.durationUs = duration;
      return {type: "progress", percentage: 0};
    }
    if (line === "progress=end") return {type: "progress", percentage: 100};
    const m = /^out_time_(?:us|ms)=(-?\d+)$/.exec(line);
    if (!m) return {type: "skip"};
    if (!run.durationUs) return {type: "progressIndeterminate"};
    const share = (Number(m[1]) / run.durationUs) * 100;
    return {type: "progress", percentage: Math.min(100, Math.max(0, share))};
  },

  // The progress arguments for ffmpeg: machine-readable lines on standard output only.
  ffmpegProgressArgs() {
    return ["-progress", "pipe:1", "-stats_period", "0.25", "-nostats"];
  },

  exitVerdict(run, c, toolName) {
    const output = c.output;
    if (output.type === "code" && output.code === 0) return {type: "complete"};
    const reason = run.lastErrorLine !== "" ? run.lastErrorLine : JSON.stringify(output);
    return {type: "error", error: toolName + " failed: " + reason};
  },
};
