// Video: one ffmpeg stage that re-encodes the input to H.264 (libx264, constant quality) with
// AAC audio into an .mp4 file. Progress is determinate, read from ffmpeg's "-progress" lines.

const kExtensions = ["mp4", "mov", "m4v", "mkv", "webm", "avi"];
const kCrf = {high: 23, medium: 28, low: 33};

const platform = () => globalThis.tarnwhistlePlatform;
const run = {durationUs: null, lastErrorLine: "", sawStderr: false};

export default {
  extensionMetadata() {
    return {
      name: "video-optimizer",
      version: 1,
      description: "Compresses videos to H.264 and AAC in an MP4 file",
      supportedMediaType: "video",
    };
  },

  extensionVariables() {
    return {
      ffmpegPath: {
        type: "embeddedDependencyExecutable",
        dependencyName: "ffmpeg",
        description: "The ffmpeg executable that encodes the video",
      },
    };
  },

  checkExtensionSupportsFile(c) {
    return kExtensions.includes(platform().inputExtension(c));
  },

  prepareExecutables(c) {
    return {ffmpeg: platform().executable("ffmpeg", c.variables.ffmpegPath)};
  },

  prepareStages(c) {
    return {
      stages: [{id: "encode", executableId: "ffmpeg"}],
      files: {video: {type: "output", nameWithExtension: c.filesParams.outputFileName + ".mp4"}},
    };
  },

  makeStageArgs(c) {
    const p = platform();
    return [
      "-y", "-hide_banner", "-nostdin",
      "-i", c.filesParams.inputFilePath,
      "-c:v", "libx264", "-crf", String(p.pick(c, kCrf)), "-pix_fmt", "yuv420p",
      "-c:a", "aac",
      ...p.ffmpegProgressArgs(),
      "-f", "mp4", c.files.video,
    ];
  },

  onNewLine(c) {
    return platform().ffmpegProgress(run, c);
  },

  onExit(c) {
    return platform().exitVerdict(run, c, "ffmpeg");
  },
};
