// Animated GIF: one ffmpeg stage that rebuilds the GIF on a palette made for it, of 256, 128 or
// 64 colours by quality, keeping the input's frames.

const kColours = {high: 256, medium: 128, low: 64};

const platform = () => globalThis.tarnwhistlePlatform;
const run = {durationUs: null, lastErrorLine: "", sawStderr: false};

export default {
  extensionMetadata() {
    return {
      name: "gif-optimizer",
      version: 1,
      description: "Compresses animated GIF files on a smaller palette",
      supportedMediaType: "gif",
    };
  },

  extensionVariables() {
    return {
      ffmpegPath: {
        type: "embeddedDependencyExecutable",
        dependencyName: "ffmpeg",
        description: "The ffmpeg executable that rebuilds the GIF",
      },
    };
  },

  checkExtensionSupportsFile(c) {
    return platform().inputExtension(c) === "gif";
  },

  prepareExecutables(c) {
    return {ffmpeg: platform().executable("ffmpeg", c.variables.ffmpegPath)};
  },

  prepareStages(c) {
    return {
      stages: [{id: "encode", executableId: "ffmpeg"}],
      files: {gif: {type: "output", nameWithExtension: c.filesParams.outputFileName + ".gif"}},
    };
  },

  makeStageArgs(c) {
    const p = platform();
    const colours = p.pick(c, kColours);
    return [
      "-y", "-hide_banner", "-nostdin",
      "-i", c.filesParams.inputFilePath,
      "-filter_complex",
      `[0:v]split[a][b];[a]palettegen=max_colors=${colours}:stats_mode=diff[p];` +
          "[b][p]paletteuse=dither=bayer:bayer_scale=3:diff_mode=rectangle",
      ...p.ffmpegProgressArgs(),
      "-f", "gif", c.files.gif,
    ];
  },

  onNewLine(c) {
    return platform().ffmpegProgress(run, c);
  },

  onExit(c) {
    return platform().exitVerdict(run, c, "ffmpeg");
  },
};
