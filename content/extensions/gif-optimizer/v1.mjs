// Animated GIF. A GIF written as a GIF comes out of Gifsicle (-O3, a palette size and --lossy by
// quality), which made the smallest files at equal SSIM; ffmpeg goes before it only for
// what Gifsicle cannot do (a new frame rate, a cut by time, the "enhanced" palette made for the
// whole animation with error diffusion), and writes WebM (VP9), MP4 (H.264) and animated WebP.
// Gifsicle scales (never up) and cuts by frame numbers itself.
//
// What the quality ids mean, by output (Gifsicle's --lossy and colours, VP9 and x264 CRF, WebP
// quality):
//            original      high      balanced   medium     low
//   GIF      lossless    -, 128      -, 64      20, 64    60, 64
//   WebM     CRF 15      CRF 28      CRF 31     CRF 34    CRF 40
//   MP4      CRF 16      CRF 21      CRF 23     CRF 26    CRF 30
//   WebP     lossless    88          82         75        60
//
// Transparency: GIF keeps its one transparent colour either way; "enhanced" keeps the alpha in
// WebM (yuva420p) where "default" writes it on black; WebP keeps it in both, MP4 in neither.

// Measured on a GIF of city footage (ffmpeg's 256-colour palette, error diffusion): down to an
// SSIM of about 0.94 fewer colours without --lossy made the smaller file at equal SSIM, below it
// 64 colours with --lossy did; each id is a setting on that frontier.
const kLossy = {original: null, high: null, balanced: null, medium: 20, low: 60};
const kColours = {original: null, high: 128, balanced: 64, medium: 64, low: 64};
const kCrf = {
  webm: {original: 15, high: 28, balanced: 31, medium: 34, low: 40},
  mp4: {original: 16, high: 21, balanced: 23, medium: 26, low: 30},
};
const kWebpQuality = {original: null, high: 88, balanced: 82, medium: 75, low: 60};
const platform = () => globalThis.tarnwhistlePlatform;
// `probe`: what ffmpeg's banner told of the input, when a stage read it.
const run = {durationUs: null, lastErrorLine: "", sawStderr: false, probe: null};

// The frames' size for the encoders: the input's when the resolution keeps it, else the
// measured size scaled; even for the video encoders, which need it.
function outputSize(s, even) {
  if (s.resolution.type === "1x" && !even) return null;
  if (run.probe.video === null) throw new Error("ffmpeg did not tell the GIF's size");
  const size = platform().scaledSize(run.probe.video, s.resolution, {even});
  const same = size.width === run.probe.video.width && size.height === run.probe.video.height;
  return same && !even ? null : size;
}

function plan(c) {
  const p = platform();
  const s = p.presetSettings(c);
  const input = c.filesParams.inputFilePath;
  const quality = s.quality.type;
  const format = s.outputFormat.type === "original" ? "gif" : s.outputFormat.type;
  const trim = s.trim;
  const enhanced = s.gifPalette.type === "enhanced";
  const files = {gif: {type: "output", nameWithExtension: `${c.filesParams.outputFileName}.` +
      format}};
  const stages = [];

  let frames = null;
  if (trim.type === "start-end-frames") {
    frames = [Number(trim.start), Number(trim.end)];
    if (frames[1] < frames[0]) {
      throw p.presetRefusal(`preset "trim" option "start-end-frames": "end" ${trim.end} is ` +
          `before "start" ${trim.start}`);
    }
  }
  const byTime = trim.type === "start-end-time";
  const newRate = s.framerate.type !== "original";
  const useFfmpeg = format !== "gif" || newRate || byTime || enhanced;
  // The input's size, frame rate and duration, for what depends on them.
  if (s.resolution.type !== "1x" || newRate || byTime || format === "mp4" || format === "webm") {
    stages.push({id: "probe", tool: "ffmpeg", args: () => p.ffmpegProbeArgs(input)});
  }
  if (!useFfmpeg) {
    // Gifsicle alone; on the job's last try, the smaller of its GIF and the input.
    const guarded = s.resolution.type === "1x" && frames === null && p.isLastSizeTry(c);
    if (guarded) files.candidate = {type: "temporary", nameWithExtension: "candidate.gif"};
    const args = ["--no-warnings", "-O3"];
    if (kLossy[quality] !== null) args.push(`--lossy=${kLossy[quality]}`);
    if (kColours[quality] !== null) args.push("--colors", String(kColours[quality]));
    const resize = () => {
      const size = outputSize(s, false);
      return size === null ? [] : ["--resize", `${size.width}x${size.height}`];
    };
    stages.push({id: "gifsicle", tool: "gifsicle", args: (f) => [...args, ...resize(), input,
      ...(frames === null ? [] : [`#${frames[0]}-${frames[1]}`]),
      "-o", f[guarded ? "candidate" : "gif"]]});
    if (guarded) {
      stages.push({id: "keep-smaller", tool: "gs",
        args: (f) => p.keepSmallerArgs(f.candidate, input, f.gif)});
    }
    return {stages, files};
  }

  // What ffmpeg reads and how it changes the frames, from the probe when there is one.
  const even = format === "mp4" || format === "webm";
  const head = () => {
    const window = byTime ? p.trimWindow(trim, run.probe.durationMs) : null;
    return ["-y", "-hide_banner", "-nostdin",
      ...(window === null ? [] : ["-ss", String(window.startMs / 1000),
        "-to", String(window.endMs / 1000)]),
      "-i", input];
  };
  const chain = () => {
    const filters = [];
    if (frames !== null) {
      filters.push(`select='between(n\\,${frames[0]}\\,${frames[1]})'`, "setpts=PTS-STARTPTS");
    }
    const fps = newRate ? p.frameRate(run.probe.video?.fps ?? null, s.framerate) : null;
    if (fps !== null) filters.push(`fps=${fps}`);
    const size = outputSize(s, even);
    if (size !== null) filters.push(`scale=${size.width}:${size.height}:flags=lanczos`);
    return filters.length === 0 ? "null" : filters.join(",");
  };

  if (format === "gif") {
    files.frames = {type: "temporary", nameWithExtension: "frames.gif"};
    const colours = kColours[quality] ?? 256;
    const palette = enhanced ?
        `split[a][b];[a]palettegen=max_colors=${colours}:stats_mode=full:` +
            "reserve_transparent=1[p];" +
            "[b][p]paletteuse=dither=sierra2_4a:alpha_threshold=128" :
        `split[a][b];[a]palettegen=max_colors=${colours}:stats_mode=diff:` +
            "reserve_transparent=1[p];" +
            "[b][p]paletteuse=dither=bayer:bayer_scale=3:diff_mode=rectangle:alpha_threshold=128";
    stages.push({id: "ffmpeg", tool: "ffmpeg", args: (f) => [...head(),
      "-filter_complex", `[0:v]${chain()},${palette}`, ...p.ffmpegProgressArgs(),
      "-f", "gif", f.frames]});
    const args = ["--no-warnings", "-O3"];
    if (kLossy[quality] !== null) args.push(`--lossy=${kLossy[quality]}`);
    stages.push({id: "gifsicle", tool: "gifsicle", args: (f) => [...args, f.frames, "-o", f.gif]});
    return {stages, files};
  }

  const alpha = s.transparency.type === "enhanced";
  let encode;
  if (format === "webm") {
    encode = ["-c:v", "libvpx-vp9", "-crf", String(kCrf.webm[quality]), "-b:v", "0",
      "-row-mt", "1", "-pix_fmt", alpha ? "yuva420p" : "yuv420p", "-f", "webm"];
  } else if (format === "mp4") {
    encode = ["-c:v", "libx264", "-crf", String(kCrf.mp4[quality]), "-preset", "slow",
      "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"];
  } else {
    encode = ["-c:v", "libwebp_anim", "-loop", "0",
      ...(quality === "original" ? ["-lossless", "1"] :
        ["-quality", String(kWebpQuality[quality])]), "-f", "webp"];
  }
  // Frames that only the alpha told apart are written on black.
  const flatten = alpha || format === "webp" ? "" : ",format=rgba,premultiply=inplace=1";
  stages.push({id: "ffmpeg", tool: "ffmpeg", args: (f) => [...head(),
    "-filter_complex", `[0:v]${chain()}${flatten}`, "-an", ...p.ffmpegProgressArgs(),
    ...encode, f.gif]});
  return {stages, files};
}

const kTools = {
  ffmpeg: ["ffmpeg", "ffmpegPath", "The ffmpeg executable that changes the frames and writes " +
      "the video formats"],
  gifsicle: ["gifsicle", "gifsiclePath", "The Gifsicle executable that optimises the GIF"],
  gs: ["ghostscript", "gsPath", "The ghostscript executable that keeps the smaller file"],
};

export default {
  extensionMetadata() {
    return {
      name: "gif-optimizer",
      version: 1,
      description: "Compresses animated GIF files, or converts them to WebM, MP4 or WebP",
      supportedMediaType: "gif",
    };
  },

  // Read without the platform module when the catalogue takes the extension in.
  extensionVariables() {
    return Object.fromEntries(Object.values(kTools).map(([tool, variable, description]) =>
      [variable, {type: "embeddedDependencyExecutable", dependencyName: tool, description}]));
  },

  checkExtensionSupportsFile(c) {
    return platform().inputExtension(c) === "gif";
  },

  prepareExecutables(c) {
    return platform().toolExecutables(kTools, c);
  },

  prepareStages(c) {
    const {stages, files} = plan(c);
    return {stages: stages.map((s) => ({id: s.id, executableId: s.tool})), files};
  },

  makeStageArgs(c) {
    const stage = plan(c).stages.find((s) => s.id === c.stage.id);
    platform().resetRun(run);
    return stage.args(c.files);
  },

  onNewLine(c) {
    const p = platform();
    if (c.stage.id === "probe") {
      if (run.probe === null) run.probe = p.ffmpegProbe();
      p.ffmpegProbeLine(run.probe, c.output.line);
      p.noteLine(run, c.output);
      return {type: "skip"};
    }
    if (c.stage.executableId === "ffmpeg") return p.ffmpegProgress(run, c);
    p.noteLine(run, c.output);
    return {type: "skip"};
  },

  onExit(c) {
    return platform().exitVerdict(run, c, kTools[c.stage.executableId][0]);
  },
};
