// Still images: one ffmpeg stage that writes the image again in its own format, JPEG at a
// quantiser of 3, 6 or 10, PNG on a palette of 256, 128 or 64 colours, WebP at a quality of 85,
// 70 or 50, by quality. Progress stays indeterminate.

const kFormats = {
  jpg: {
    high: ["-c:v", "mjpeg", "-q:v", "3"],
    medium: ["-c:v", "mjpeg", "-q:v", "6"],
    low: ["-c:v", "mjpeg", "-q:v", "10"],
    muxer: ["-f", "image2", "-update", "1"],
  },
  png: {
    high: ["-vf", paletted(256), "-c:v", "png"],
    medium: ["-vf", paletted(128), "-c:v", "png"],
    low: ["-vf", paletted(64), "-c:v", "png"],
    muxer: ["-f", "image2", "-update", "1"],
  },
  webp: {
    high: ["-c:v", "libwebp", "-quality", "85"],
    medium: ["-c:v", "libwebp", "-quality", "70"],
    low: ["-c:v", "libwebp", "-quality", "50"],
    muxer: ["-f", "webp"],
  },
};
kFormats.jpeg = kFormats.jpg;

function paletted(colours) {
  return `split[a][b];[a]palettegen=max_colors=${colours}:reserve_transparent=1[p];` +
      "[b][p]paletteuse=alpha_threshold=128";
}

const platform = () => globalThis.tarnwhistlePlatform;
const run = {durationUs: null, lastErrorLine: "", sawStderr: false};

export default {
  extensionMetadata() {
    return {
      name: "images-optimizer",
      version: 1,
      description: "Compresses JPEG, PNG and WebP images in their own format",
      supportedMediaType: "image",
    };
  },

  extensionVariables() {
    return {
      ffmpegPath: {
        type: "embeddedDependencyExecutable",
        dependencyName: "ffmpeg",
        description: "The ffmpeg executable that encodes the image",
      },
    };
  },

  checkExtensionSupportsFile(c) {
    return Object.hasOwn(kFormats, platform().inputExtension(c));
  },

  prepareExecutables(c) {
    return {ffmpeg: platform().executable("ffmpeg", c.variables.ffmpegPath)};
  },

  prepareStages(c) {
    const extension = platform().inputExtension(c);
    return {
      stages: [{id: "encode", executableId: "ffmpeg"}],
      files: {
        image: {type: "output", nameWithExtension: c.filesParams.outputFileName + "." + extension},
      },
    };
  },

  makeStageArgs(c) {
    const p = platform();
    const format = kFormats[p.inputExtension(c)];
    // One frame has no progress worth reading: ffmpeg prints its errors only, so that the job
    // does not pass some forty lines of banner and progress through the hooks.
    return [
      "-y", "-hide_banner", "-nostdin", "-v", "error",
      "-i", c.filesParams.inputFilePath,
      "-frames:v", "1",
      ...format[p.quality(c)],
      ...format.muxer, c.files.image,
    ];
  },

  onNewLine(c) {
    return platform().ffmpegProgress(run, c);
  },

  onExit(c) {
    return platform().exitVerdict(run, c, "ffmpeg");
  },
};
