// An image extension for the end-to-end benchmarks: one ffmpeg stage that writes the input's
// first frame as a JPEG. ffmpeg's path is the external variable "ffmpegPath"; the output is the
// file key "image". The arguments are the ones the bare side of the throughput figure runs.

const kImageExtensions = ["png", "jpg", "jpeg", "webp", "bmp"];

export default {
  extensionMetadata() {
    return {
      name: "e2e-ffmpeg-image",
      version: 1,
      description: "Writes an image as a JPEG with ffmpeg (end-to-end benchmark fixture)",
      supportedMediaType: "image",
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
    return c.params.mediaType === "image" && kImageExtensions.includes(extension);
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
      files: {image: {type: "output", nameWithExtension: c.filesParams.outputFileName + ".jpg"}},
    };
  },

  makeStageArgs(c) {
    return [
      "-y", "-hide_banner", "-nostdin", "-loglevel", "error",
      "-i", c.filesParams.inputFilePath,
      "-frames:v", "1", "-q:v", "3",
      c.files.image,
    ];
  },

  onNewLine() {
    return {type: "skip"};
  },

  onExit(c) {
    if (c.output.type === "code" && c.output.code === 0) return {type: "complete"};
    return {type: "error", error: "ffmpeg failed: " + JSON.stringify(c.output)};
  },
};
