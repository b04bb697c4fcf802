// Video and audio files with ffmpeg, as the job's presets say: a first stage reads the input's
// streams from ffmpeg's banner, then one encode (or two passes for a target size) makes the
// output in the container the presets name, at the size, frame rate, part and quality they name.
// Audio files (the audio extensions the manifest maps to the video type) are re-encoded as audio
// only. Settings that cannot be made together, such as H.265 in a WebM file, fail the job with a
// text that says so: the output is never other than the one asked for.

const kVideoExtensions = ["mp4", "mov", "m4v", "mkv", "webm", "avi"];
const kAudioExtensions = [
  "aac", "ac3", "eac3", "aif", "aiff", "aifc", "amr", "au", "caf", "flac", "m4a", "m4b", "m4r",
  "mka", "mp2", "mp3", "oga", "opus", "wav", "wave", "wma", "wv",
];
// Audio inputs that lose nothing as FLAC: kept lossless at quality "original".
const kLosslessAudioExtensions = ["aif", "aiff", "aifc", "au", "caf", "flac", "wav", "wave", "wv"];

// Each output container: its ffmpeg muxer, the video codecs and audio encoders it holds (none for
// an audio-only or picture-only one), its default and best video codecs and its audio encoder.
const kContainers = {
  mp4: {muxer: "mp4", video: ["x264", "x265", "av1", "vp9", "mpeg4"], defaultVideo: "x264",
        bestVideo: "x265", audio: ["aac", "libopus", "libmp3lame", "alac"], defaultAudio: "aac",
        copyAudio: ["aac", "mp3", "ac3", "eac3", "alac", "opus"], faststart: true},
  m4v: {muxer: "mp4", video: ["x264", "x265", "av1", "vp9", "mpeg4"], defaultVideo: "x264",
        bestVideo: "x265", audio: ["aac", "libopus", "libmp3lame", "alac"], defaultAudio: "aac",
        copyAudio: ["aac", "mp3", "ac3", "eac3", "alac", "opus"], faststart: true},
  mov: {muxer: "mov", video: ["x264", "x265", "mpeg4"], defaultVideo: "x264", bestVideo: "x265",
        audio: ["aac", "alac", "libmp3lame", "pcm_s16le"], defaultAudio: "aac",
        copyAudio: ["aac", "mp3", "alac", "ac3", "pcm_s16le", "pcm_s24le"], faststart: true},
  mkv: {muxer: "matroska", video: ["x264", "x265", "av1", "vp9", "vp8", "mpeg4"],
        defaultVideo: "x264", bestVideo: "x265",
        audio: ["aac", "libopus", "libvorbis", "libmp3lame", "flac", "alac", "pcm_s16le"],
        defaultAudio: "aac", copyAudio: null},
  webm: {muxer: "webm", video: ["av1", "vp9", "vp8"], defaultVideo: "vp9", bestVideo: "av1",
         audio: ["libopus", "libvorbis"], defaultAudio: "libopus", copyAudio: ["opus", "vorbis"]},
  gif: {muxer: "gif", picture: true},
  m4a: {muxer: "ipod", audio: ["aac", "alac"], defaultAudio: "aac", copyAudio: ["aac", "alac"],
        faststart: true},
  m4b: {muxer: "ipod", audio: ["aac", "alac"], defaultAudio: "aac", copyAudio: ["aac", "alac"],
        faststart: true},
  m4r: {muxer: "ipod", audio: ["aac"], defaultAudio: "aac", copyAudio: ["aac"], faststart: true},
  aac: {muxer: "adts", audio: ["aac"], defaultAudio: "aac", copyAudio: ["aac"]},
  mp3: {muxer: "mp3", audio: ["libmp3lame"], defaultAudio: "libmp3lame", copyAudio: ["mp3"]},
  opus: {muxer: "opus", audio: ["libopus"], defaultAudio: "libopus", copyAudio: ["opus"]},
  ogg: {muxer: "ogg", audio: ["libvorbis", "libopus", "flac"], defaultAudio: "libvorbis",
        copyAudio: ["vorbis", "opus", "flac"]},
  oga: {muxer: "ogg", audio: ["libvorbis", "libopus", "flac"], defaultAudio: "libvorbis",
        copyAudio: ["vorbis", "opus", "flac"]},
  mka: {muxer: "matroska", audio: ["libopus", "libvorbis", "aac", "flac", "libmp3lame"],
        defaultAudio: "libopus", copyAudio: null},
  flac: {muxer: "flac", audio: ["flac"], defaultAudio: "flac", copyAudio: ["flac"]},
  wav: {muxer: "wav", audio: ["pcm_s16le"], defaultAudio: "pcm_s16le", copyAudio: ["pcm_s16le"]},
};

// The container a video input keeps at outputFormat "original": its own, but AVI, which holds
// none of the encoders' codecs well, becomes MP4.
const kOriginalVideoContainer = {mp4: "mp4", mov: "mov", m4v: "m4v", mkv: "mkv", webm: "webm",
                                 avi: "mp4"};
// The container an audio input keeps at outputFormat "original", for the lossy ones: its own
// family; formats without a good encoder here (AC-3, AMR, WMA) become M4A.
const kOriginalAudioContainer = {aac: "aac", m4a: "m4a", m4b: "m4b", m4r: "m4r", mp3: "mp3",
                                 mp2: "mp3", opus: "opus", oga: "oga", mka: "mka"};

// The encoder of each video codec id; the av1 one for two passes, which SVT-AV1 cannot make here.
const kVideoEncoders = {x264: "libx264", x265: "libx265", av1: "libsvtav1", vp9: "libvpx-vp9",
                        vp8: "libvpx", mpeg4: "mpeg4"};
const kCodecOfEncoder = {"libx264": "x264", "libx265": "x265", "libsvtav1": "av1",
                         "libaom-av1": "av1", "libvpx-vp9": "vp9", "libvpx": "vp8",
                         "mpeg4": "mpeg4"};
const kAudioEncoderOfId = {aac: "aac", opus: "libopus", vorbis: "libvorbis"};

// Constant-quality values by quality id: [original, high, balanced, medium, low].
const kQualityIndex = {original: 0, high: 1, balanced: 2, medium: 3, low: 4};
const kVideoQuality = {
  "libx264": {flag: "-crf", values: [18, 23, 25, 28, 32]},
  "libx265": {flag: "-crf", values: [20, 25, 27, 30, 34]},
  "libsvtav1": {flag: "-crf", values: [24, 32, 35, 38, 45]},
  "libaom-av1": {flag: "-crf", values: [24, 32, 35, 38, 45]},
  "libvpx-vp9": {flag: "-crf", values: [24, 31, 34, 37, 42]},
  "libvpx": {flag: "-crf", values: [6, 10, 14, 20, 30]},
  "mpeg4": {flag: "-q:v", values: [2, 4, 5, 6, 9]},
};
// Audio bit rates in kb/s by quality id, for two channels, never above the input's own.
const kAudioBitrates = {
  "aac": [256, 160, 128, 112, 80],
  "libopus": [192, 128, 96, 80, 56],
  "libvorbis": [256, 160, 128, 112, 80],
  "libmp3lame": [320, 192, 160, 128, 96],
};
const kGifColours = [256, 256, 192, 128, 64];
// What a target size leaves for the container's own bytes.
const kTargetShare = 0.975;

const platform = () => globalThis.tarnwhistlePlatform;

// One instance serves one job iteration: what the stages learn is kept here between hooks.
const job = {plan: null, probe: null, run: newRun()};

const quotedIds = (ids) => ids.map((id) => JSON.stringify(id)).join(", ");

function newRun() {
  return {durationUs: null, lastErrorLine: "", sawStderr: false, started: false};
}

// What the presets ask for that can be told before the input is read: the output's container
// and the stages. Refuses the settings that cannot be made together.
function planOf(c) {
  const p = platform();
  const s = p.presetSettings(c);
  const extension = p.inputExtension(c);
  const audioInput = kAudioExtensions.includes(extension);
  const quality = s.quality.type;

  let container;
  const format = s.outputFormat.type;
  if (format === "original") {
    if (!audioInput) container = kOriginalVideoContainer[extension] ?? "mp4";
    else if (kLosslessAudioExtensions.includes(extension))
      container = quality === "original" ? "flac" : "m4a";
    else container = kOriginalAudioContainer[extension] ?? "m4a";
  } else {
    container = format === "custom" ? s.outputFormat.fileExtension : format;
  }
  const kind = kContainers[container];
  if (kind === undefined)
    throw p.presetRefusal(`preset "outputFormat": no container for ${JSON.stringify(container)}`);
  if (kind.picture && audioInput)
    throw p.presetRefusal(`preset "outputFormat" ${JSON.stringify(container)} needs a picture; ` +
                          `the ${extension} input is audio only`);
  const audioOnly = audioInput || kind.video === undefined && !kind.picture;
  if (audioOnly && s.audio.type === "remove")
    throw p.presetRefusal(`preset "audio" "remove" leaves nothing of the ${extension} input ` +
                          `in a ${container} output; audio ids for it: "original", "aac", ` +
                          `"opus", "vorbis", "custom"`);

  let videoCodec = null;
  if (!audioOnly && !kind.picture) {
    const codec = s.codec;
    if (codec.type === "default") videoCodec = kind.defaultVideo;
    else if (codec.type === "best") videoCodec = kind.bestVideo;
    else if (codec.type === "custom") videoCodec = kCodecOfEncoder[codec.codec];
    else videoCodec = codec.type;
    if (!kind.video.includes(videoCodec)) {
      const asked = codec.type === "custom" ? codec.codec : codec.type;
      const fitting = p.presetOptionIds(c.params.mediaType, "codec")
                          .filter((id) => ["best", "default", "custom"].includes(id) ||
                                          kind.video.includes(id));
      throw p.presetRefusal(`preset "codec" ${JSON.stringify(asked)} cannot go into a ` +
                            `${container} file; codec ids for ${container}: ${quotedIds(fitting)}`);
    }
  }
  if (quality === "target_file_size" && kind.picture)
    throw p.presetRefusal(`preset "quality" "target_file_size" cannot steer a gif output; ` +
                          `quality ids for gif: "original", "balanced", "high", "medium", "low"`);
  const twoPass = quality === "target_file_size" && videoCodec !== null;
  if (quality === "target_file_size" && audioOnly && ["flac", "wav"].includes(container))
    throw p.presetRefusal(`preset "quality" "target_file_size" needs a lossy output; ` +
                          `${container} keeps every sample`);
  return {settings: s, extension, audioInput, audioOnly, container, kind, videoCodec, quality,
          twoPass};
}

// The audio's arguments: none, a copy, or an encoder at a bit rate (kb/s, or null).
function audioPlanOf(plan, probe, targetAudioKbps) {
  const p = platform();
  const {settings: s, kind, container} = plan;
  if (kind.picture || probe.audio === null || s.audio.type === "remove") return {args: ["-an"]};
  let encoder;
  if (s.audio.type === "original") {
    // A video's audio is kept as it is where the container holds it; an audio file is the thing
    // to compress, so it is kept only at quality "original".
    const keep = targetAudioKbps === null && (!plan.audioInput || plan.quality === "original");
    const holds = kind.copyAudio === null || kind.copyAudio.includes(probe.audio.codec);
    if (keep && holds) return {args: ["-c:a", "copy"], kbps: probe.audio.bitrate / 1000 || null};
    encoder = kind.defaultAudio;
  } else {
    encoder = s.audio.type === "custom" ? s.audio.codec : kAudioEncoderOfId[s.audio.type];
  }
  if (!kind.audio.includes(encoder)) {
    throw p.presetRefusal(`preset "audio" ${JSON.stringify(s.audio.type === "custom"
                              ? s.audio.codec : s.audio.type)} cannot go into a ${container} ` +
                          `file; its audio encoders: ${quotedIds(kind.audio)}`);
  }
  const rates = kAudioBitrates[encoder];
  if (rates === undefined) {
    const args = ["-c:a", encoder];
    if (encoder === "flac") args.push("-compression_level", "8");
    return {args, kbps: null};
  }
  let kbps = targetAudioKbps ?? rates[kQualityIndex[plan.quality] ?? 3];
  // Never more than the input had: a re-encode above it only adds bytes.
  if (probe.audio.bitrate !== null && !probe.audio.lossless)
    kbps = Math.min(kbps, Math.max(32, Math.round(probe.audio.bitrate / 1000)));
  const args = ["-c:a", encoder, "-b:a", `${kbps}k`];
  if (encoder === "libvorbis") args.splice(2, 2, "-q:a", String(vorbisQuality(kbps)));
  return {args, kbps};
}

// libvorbis is steered by quality, not bit rate: the quality whose nominal rate is closest.
function vorbisQuality(kbps) {
  const nominal = [64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
  let best = 0;
  for (let q = 0; q < nominal.length; ++q)
    if (Math.abs(nominal[q] - kbps) < Math.abs(nominal[best] - kbps)) best = q;
  return best;
}

// The video filters: frame rate, then size.
function videoFilters(plan, probe) {
  const p = platform();
  const filters = [];
  const fps = p.frameRate(probe.video.fps, plan.settings.framerate);
  if (fps !== null) filters.push(`fps=${fps}`);
  if (probe.video.width !== null && probe.video.height !== null) {
    const size = p.scaledSize({width: probe.video.width, height: probe.video.height},
                              plan.settings.resolution, {even: !plan.kind.picture});
    if (size.width !== probe.video.width || size.height !== probe.video.height)
      filters.push(`scale=${size.width}:${size.height}:flags=lanczos`);
  }
  return filters;
}

// Everything the encode needs, worked out once the input has been read.
function encodeOf(c) {
  const p = platform();
  const plan = job.plan;
  const probe = job.probe;
  if (!plan.audioOnly && probe.video === null)
    throw p.presetRefusal(`the input has no video stream for a ${plan.container} output`);
  if (plan.audioOnly && probe.audio === null)
    throw p.presetRefusal(`the input has no audio stream for a ${plan.container} output`);
  const window = p.trimWindow(plan.settings.trim, probe.durationMs);
  const durationMs = window !== null ? window.endMs - window.startMs : probe.durationMs;

  // A target size: the bit rate that fills it over the kept duration, audio's share first.
  let videoKbps = null;
  let targetAudioKbps = null;
  if (plan.quality === "target_file_size") {
    if (!durationMs) throw p.presetRefusal(`preset "quality" "target_file_size": the input's ` +
                                           `duration cannot be read`);
    const target = plan.settings.quality.target_file_size;
    // The container's own bytes: its index grows with the packets, about 10 bytes each, and
    // an audio track has some 47 a second.
    const keepsAudio = probe.audio !== null && plan.settings.audio.type !== "remove";
    const packets =
        (durationMs / 1000) * ((plan.audioOnly ? 0 : probe.video?.fps ?? 30) + (keepsAudio ? 47 : 0));
    const totalKbps = ((target * kTargetShare - 4096 - 10 * packets) * 8) / durationMs;
    if (plan.audioOnly) {
      targetAudioKbps = Math.max(8, Math.floor(totalKbps));
    } else {
      // The audio takes a small share of the size, and is encoded to it even where it could be
      // copied: a copied track's rate is not the job's to choose.
      targetAudioKbps = Math.min(128, Math.max(24, Math.floor(totalKbps * 0.15)));
      const audio = audioPlanOf(plan, probe, targetAudioKbps);
      const audioKbps = audio.args.includes("-an") ? 0 : audio.kbps ?? targetAudioKbps;
      videoKbps = Math.floor(totalKbps - audioKbps);
      // A target the input already meets keeps about the input's own rate.
      const inputVideoKbps = probe.video.bitrate !== null
                                 ? probe.video.bitrate / 1000
                                 : probe.bitrate !== null ? probe.bitrate / 1000 - audioKbps : null;
      if (c.filesParams.inputFileSize <= target && inputVideoKbps !== null && inputVideoKbps > 0)
        videoKbps = Math.min(videoKbps, Math.floor(inputVideoKbps));
      if (videoKbps < 16)
        throw p.presetRefusal(`preset "quality" "target_file_size" ${target} bytes is too small ` +
                              `for ${(durationMs / 1000).toFixed(3)} s of video`);
    }
  }
  const audio = audioPlanOf(plan, probe, targetAudioKbps);
  return {window, durationMs, videoKbps, audio};
}

// Warnings and errors only: the probe has read the input's banner, and every line a pass prints
// is a hook call and two debug traces, which ffmpeg's banner and its encoders' summaries made
// about a hundred a pass. Its last line then explains a failure, not an encoder's statistics.
function inputArgs(c, encode) {
  const args = ["-y", "-hide_banner", "-nostdin", "-loglevel", "warning"];
  if (encode.window !== null)
    args.push("-ss", (encode.window.startMs / 1000).toFixed(3),
              "-to", (encode.window.endMs / 1000).toFixed(3));
  args.push("-i", c.filesParams.inputFilePath);
  return args;
}

function metadataArgs(plan) {
  return plan.settings.metadata.type === "removed"
             ? ["-map_metadata", "-1", "-map_chapters", "-1"]
             : ["-map_metadata", "0"];
}

function videoEncoderOf(plan) {
  if (plan.settings.codec.type === "custom") return plan.settings.codec.codec;
  if (plan.videoCodec === "av1" && plan.twoPass) return "libaom-av1";
  return kVideoEncoders[plan.videoCodec];
}

// The video encoder's arguments: at the quality's constant quality, or at `kbps` in pass `pass`.
function videoCodecArgs(c, plan, encode, pass) {
  const encoder = videoEncoderOf(plan);
  const args = ["-c:v", encoder, "-pix_fmt", "yuv420p"];
  if (pass === null) {
    const q = kVideoQuality[encoder];
    args.push(q.flag, String(q.values[kQualityIndex[plan.quality]]));
    if (encoder === "libvpx-vp9" || encoder === "libaom-av1") args.push("-b:v", "0");
    if (encoder === "libvpx") args.push("-b:v", "20M");
  } else {
    const log = `${c.environment.temporaryDirectory}/pass`;
    args.push("-b:v", `${encode.videoKbps}k`);
    if (encoder === "libx265")
      args.push("-x265-params", `pass=${pass}:stats=${log}-x265.log`);
    else
      args.push("-pass", String(pass), "-passlogfile", log);
  }
  if (encoder === "libx264") args.push("-preset", "slow");
  if (encoder === "libsvtav1") args.push("-preset", "8");
  if (encoder === "libaom-av1") args.push("-cpu-used", "6", "-row-mt", "1");
  if (encoder === "libvpx-vp9") args.push("-row-mt", "1", "-deadline", "good", "-cpu-used", "4");
  if (encoder === "libx265" && plan.kind.muxer !== "matroska") args.push("-tag:v", "hvc1");
  return args;
}

function outputArgs(c, plan) {
  const args = [...platform().ffmpegProgressArgs()];
  if (plan.kind.faststart) args.push("-movflags", "+faststart");
  args.push("-f", plan.kind.muxer, c.files.video);
  return args;
}

function stageArgs(c) {
  const p = platform();
  const plan = job.plan;
  const stage = c.stage.id;
  if (stage === "probe") return p.ffmpegProbeArgs(c.filesParams.inputFilePath);

  const encode = encodeOf(c);
  job.run = newRun();
  job.run.durationUs = encode.durationMs ? encode.durationMs * 1000 : null;
  const args = inputArgs(c, encode);

  if (plan.kind.picture) {
    const colours = kGifColours[kQualityIndex[plan.quality] ?? 3];
    const chain = [...videoFilters(plan, job.probe), "split[a][b]"].join(",");
    args.push("-filter_complex",
              `[0:v:0]${chain};[a]palettegen=max_colors=${colours}:stats_mode=diff[p];` +
                  "[b][p]paletteuse=dither=bayer:bayer_scale=3:diff_mode=rectangle",
              "-an", ...metadataArgs(plan));
    return [...args, ...outputArgs(c, plan)];
  }
  if (plan.audioOnly) {
    args.push("-map", "0:a:0", "-vn", "-sn", "-dn", ...encode.audio.args, ...metadataArgs(plan));
    return [...args, ...outputArgs(c, plan)];
  }
  args.push("-map", "0:v:0");
  if (!encode.audio.args.includes("-an")) args.push("-map", "0:a:0");
  const filters = videoFilters(plan, job.probe);
  if (filters.length > 0) args.push("-vf", filters.join(","));
  if (stage === "pass1") {
    args.push(...videoCodecArgs(c, plan, encode, 1), "-an", ...p.ffmpegProgressArgs(),
              "-f", "null", "-");
    return args;
  }
  args.push(...videoCodecArgs(c, plan, encode, stage === "pass2" ? 2 : null),
            ...encode.audio.args, ...metadataArgs(plan));
  return [...args, ...outputArgs(c, plan)];
}

export default {
  extensionMetadata() {
    return {
      name: "video-optimizer",
      version: 1,
      description: "Compresses and converts videos and audio files as their presets say",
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
    const extension = platform().inputExtension(c);
    return kVideoExtensions.includes(extension) || kAudioExtensions.includes(extension);
  },

  prepareExecutables(c) {
    return {ffmpeg: platform().executable("ffmpeg", c.variables.ffmpegPath)};
  },

  prepareStages(c) {
    job.plan = planOf(c);
    job.probe = platform().ffmpegProbe();
    job.run = newRun();
    const encodes = job.plan.twoPass ? ["pass1", "pass2"] : ["encode"];
    return {
      stages: ["probe", ...encodes].map((id) => ({id, executableId: "ffmpeg"})),
      files: {
        video: {
          type: "output",
          nameWithExtension: `${c.filesParams.outputFileName}.${job.plan.container}`,
        },
      },
    };
  },

  makeStageArgs(c) {
    // A fresh instance (a test's, or the REPL's) has not prepared its stages.
    if (job.plan === null) {
      job.plan = planOf(c);
      job.probe = platform().ffmpegProbe();
    }
    return stageArgs(c);
  },

  // Each stage's own progress, which the program weighs by stages: a pass is its share of the
  // job, and with a trim each is its share of the part kept. The reading of the input says none.
  onNewLine(c) {
    const p = platform();
    if (c.stage.id === "probe") {
      p.noteLine(job.run, c.output);
      if (c.output.type === "stderr") p.ffmpegProbeLine(job.probe, c.output.line);
      return {type: "skip"};
    }
    const first = !job.run.started;
    job.run.started = true;
    const r = p.ffmpegProgress(job.run, c);
    if (r.type === "skip" && first && job.run.durationUs !== null)
      return {type: "progress", percentage: 0};
    return r;
  },

  onExit(c) {
    return platform().exitVerdict(job.run, c, "ffmpeg");
  },
};
