// A video extension for the end-to-end tests: one ffmpeg stage that re-encodes the input to
// H.264 in an mp4 file, its quality taken from the presets, its progress read from ffmpeg's
// "-progress" lines.
//
// ffmpeg's path is the external variable "ffmpegPath" (no default: a run without a stored value
// fails loudly instead of finding some other ffmpeg). The output is the file key "video".
//
// Progress is measured against the input's duration, which the hooks cannot probe for
// themselves: ffmpeg prints it on standard error ("  Duration: 00:00:05.00, ...") while it opens
// the input, before it encodes anything. That line gives progress 0; every "out_time_us" (and
// "out_time_ms", which ffmpeg also writes in microseconds) gives its share of the duration;
// "progress=end" gives 100. A time seen before the duration is indeterminate.
//
// presets.e2eLargerAtOriginal = true turns quality "original" into a lossless encode, larger than
// any ordinary input, so that a job has to retry at a lower quality.

const kCrfByQuality = {original: 18, high: 23, medium: 28, low: 33};
const kVideoExtensions = ["mp4", "mov", "mkv", "webm", "avi", "m4v"];

// One instance serves one job iteration, so the duration of its one input can live here.
let inputDurationUs = null;

function qualityOf(presets) {
  const quality = presets !== null && typeof presets === "object" ? presets.quality : undefined;
  if (quality !== null && typeof quality === "object" && typeof quality.type === "string")
    return quality.type;
  return "original";
}

function videoCodecArgs(presets) {
  const quality = qualityOf(presets);
  if (quality === "original" && presets.e2eLargerAtOriginal === true)
    return ["-c:v", "libx264", "-preset", "ultrafast", "-qp", "0"];
  const crf = kCrfByQuality[quality];
  if (crf === undefined) throw new Error("unknown quality " + quality);
  return ["-c:v", "libx264", "-preset", "veryfast", "-crf", String(crf), "-pix_fmt", "yuv420p"];
}

function durationUsOf(line) {
  const m = /^\s*Duration: (\d+):(\d\d):(\d\d(?:\.\d+)?)/.exec(line);
  if (!m) return null;
  return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1e6;
}

export default {
  extensionMetadata() {
    return {
      name: "e2e-ffmpeg-video",
      version: 1,
      description: "Re-encodes a video with ffmpeg (end-to-end test fixture)",
      supportedMediaType: "video",
    };
  },

  extensionVariables() {
    return {
      ffmpegPath: {
        type: "external",
        format: "string",
        defaultValue: null,
        description: "Absolute path of the ffmpeg executable",
      },
    };
  },

  checkExtensionSupportsFile(c) {
    const extension = c.filesParams.inputFileExtension.replace(/^\./, "").toLowerCase();
    return c.params.mediaType === "video" && kVideoExtensions.includes(extension);
  },

  prepareExecutables(c) {
    return {
      ffmpeg: {
        absolutePath: c.variables.ffmpegPath,
        healthcheck: {exitCode: 0, args: ["-version"], combinedOutputRegex: "^ffmpeg version"},
      },
    };
  },

  prepareStages(c) {
    return {
      stages: [{id: "encode", executableId: "ffmpeg"}],
      files: {video: {type: "output", nameWithExtension: c.filesParams.outputFileName + ".mp4"}},
    };
  },

  makeStageArgs(c) {
    return [
      "-y", "-hide_banner", "-nostdin",
      "-i", c.filesParams.inputFilePath,
      ...videoCodecArgs(c.params.presets),
      "-c:a", "aac",
      "-progress", "pipe:1", "-stats_period", "0.1", "-nostats",
      c.files.video,
    ];
  },

  onNewLine(c) {
    const {type, line} = c.output;
    if (type === "stderr") {
      const duration = inputDurationUs === null ? durationUsOf(line) : null;
      if (duration === null) return {type: "skip"};
      inputDurationUs = duration;
      return {type: "progress", percentage: 0};
    }
    if (line === "progress=end") return {type: "progress", percentage: 100};
    const m = /^out_time_(?:us|ms)=(-?\d+)$/.exec(line);
    if (!m) return {type: "skip"};
    if (!inputDurationUs) return {type: "progressIndeterminate"};
    const share = (Number(m[1]) / inputDurationUs) * 100;
    return {type: "progress", percentage: Math.min(100, Math.max(0, share))};
  },

  onExit(c) {
    if (c.output.type === "code" && c.output.code === 0) return {type: "complete"};
    return {type: "error", error: "ffmpeg failed: " + JSON.stringify(c.output)};
  },
};
