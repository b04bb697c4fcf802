// Still images, each format by its own encoder; where tools compete (JPEG, PNG) by the one that
// made the smaller file at equal SSIM (ffmpeg's ssim filter):
// - JPEG kept as JPEG at its size: jpegoptim, progressive, re-encoding only above the quality's
//   setting and writing only a smaller file, on a copy of the input or, with the metadata
//   removed, on jpegtran's lossless copy turned upright by the EXIF orientation;
// - any other JPEG: ImageMagick (libjpeg-turbo with optimised tables), 4:2:0, progressive;
// - PNG: ImageMagick prepares, pngquant puts it on a palette, OptiPNG recompresses it losslessly;
// - WebP: cwebp; AVIF: avifenc; TIFF: ImageMagick, Deflate without loss.
// Otherwise ImageMagick orients the picture by its EXIF orientation when the metadata is removed
// (with it kept, the copied orientation still applies), scales it down (never up) and keeps or
// drops the ICC profile. pngquant drops ICC profiles, so a PNG that keeps its profile, or whose
// transparency is "enhanced", stays true colour and is only recompressed.
//
// What the quality ids mean, by format (JPEG and WebP quality, pngquant's target quality, the
// AV1 quantiser of AVIF):
//            original   high  balanced  medium  low
//   JPEG     95 4:4:4    88      84       78     65
//   PNG      lossless  0-95    0-90     0-80   0-60
//   WebP     lossless    88      82       75     60
//   AVIF     lossless    18      23       28     36
// "original" on a JPEG kept at its size, and any id above the JPEG's own quality, is jpegoptim's
// lossless optimisation. TIFF is always lossless.

const kFamily = {jpg: "jpg", jpeg: "jpg", png: "png", webp: "webp", avif: "avif", tif: "tiff",
  tiff: "tiff"};
const kQuality = {
  jpg: {original: 95, high: 88, balanced: 84, medium: 78, low: 65},
  png: {original: null, high: 95, balanced: 90, medium: 80, low: 60},
  webp: {original: null, high: 88, balanced: 82, medium: 75, low: 60},
  avif: {original: 0, high: 18, balanced: 23, medium: 28, low: 36},
};
// jpegtran's lossless turn for each EXIF orientation ImageMagick names (-trim: drops the edge
// blocks that cannot be turned whole).
const kTurns = {
  TopRight: ["-flip", "horizontal"], BottomRight: ["-rotate", "180"], BottomLeft: ["-flip",
    "vertical"], LeftTop: ["-transpose"], RightTop: ["-rotate", "90"], RightBottom: ["-transverse"],
  LeftBottom: ["-rotate", "270"],
};
const platform = () => globalThis.tarnwhistlePlatform;
// The stages whose standard output tells the picture's orientation, size or JPEG quality.
const kMeasuring = new Set(["measure", "prepare", "encode"]);
// One instance serves one job iteration, whose stages run one after the other.
// `size` and `orientation`: the picture's width and height as shown, and its EXIF orientation
// as ImageMagick names it, when a stage measured them.
// `jpegQuality`: a JPEG input's own quality as ImageMagick estimates it.
const run = {durationUs: null, lastErrorLine: "", sawStderr: false, size: null,
  orientation: null, jpegQuality: null};
// The plan `prepareStages` made for the iteration: its stages' arguments are built only when each
// stage comes, from what the stages before it measured, so the plan itself need not be made again
// for every stage.
let iterationPlan = null;

// The run of characters from `at` that `test` takes by their codes, as its length. A measured line
// is read by hand: a regular expression's first use costs its job more than its reading.
function runOf(text, at, test) {
  let end = at;
  while (end < text.length && test(text.charCodeAt(end))) ++end;
  return end - at;
}
const isDigit = (code) => code >= 48 && code <= 57;
const isLetter = (code) => (code >= 65 && code <= 90) || (code >= 97 && code <= 122);

// What a measuring stage's line tells, into `run`: "{width} {height}", or the orientation as
// ImageMagick names it, then, after a space, the JPEG's quality. Any other line tells nothing.
function readMeasured(line) {
  const digits = runOf(line, 0, isDigit);
  if (digits > 0) {
    const height = runOf(line, digits + 1, isDigit);
    if (line[digits] === " " && height > 0 && digits + 1 + height === line.length)
      run.size = {width: Number(line.slice(0, digits)), height: Number(line.slice(digits + 1))};
    return;
  }
  const letters = runOf(line, 0, isLetter);
  if (letters === 0) return;
  if (letters === line.length) {
    run.orientation = line;
    return;
  }
  const quality = runOf(line, letters + 1, isDigit);
  if (line[letters] !== " " || quality === 0 || letters + 1 + quality !== line.length) return;
  run.orientation = line.slice(0, letters);
  run.jpegQuality = Number(line.slice(letters + 1));
}

// ImageMagick's arguments that bring the measured picture to the size the resolution asks for.
function scaling(s) {
  if (s.resolution.type === "1x") return [];
  if (run.size === null) throw new Error("ImageMagick did not tell the picture's size");
  const {width, height} = platform().scaledSize(run.size, s.resolution, {even: false});
  if (width === run.size.width && height === run.size.height) return [];
  return ["-resize", `${width}x${height}!`];
}

function outputExtension(c, settings) {
  const p = platform();
  const format = settings.outputFormat;
  if (format.type === "original") return p.inputExtension(c);
  if (format.type !== "custom") return format.type;
  return format.fileExtension;
}

// The job's stages, each with its tool and its arguments from the prepared paths, and the files
// they declare.
function plan(c) {
  const p = platform();
  const s = p.presetSettings(c);
  const input = c.filesParams.inputFilePath;
  const inFamily = kFamily[p.inputExtension(c)];
  const extension = outputExtension(c, s);
  const family = kFamily[extension];
  const resize = s.resolution.type !== "1x";
  const keepIcc = s.colorProfile.type === "keep";
  const keepMetadata = s.metadata.type === "original";
  const quality = s.quality.type;
  const files = {image: {type: "output", nameWithExtension: c.filesParams.outputFileName + "." +
      extension}};
  const stages = [];

  // A JPEG kept at its size: jpegoptim re-encodes it (and writes only a smaller file, so this
  // never comes out larger), on a copy of the input, or with its metadata removed on what
  // jpegtran made of it without loss: turned upright by the orientation the metadata took along.
  // A JPEG whose own quality (as ImageMagick estimates it) is not above the id's is only
  // optimised without loss: encoded again at a quality near its own it lost more than the bytes
  // it saved, and at equal SSIM came out up to 4% larger than jpegoptim's file.
  if (family === "jpg" && inFamily === "jpg" && !resize) {
    stages.push({id: "measure", tool: "convert", args: () => ["-quiet", input + "[0]",
      "-format", "%[orientation] %Q\n", "info:"]});
    if (keepMetadata) {
      stages.push({id: "copy", tool: "gs", args: (f) => p.copyFileArgs(input, f.image)});
    } else {
      stages.push({id: "turn", tool: "jpegtran", args: (f) => ["-copy", keepIcc ? "icc" : "none",
        ...(Object.hasOwn(kTurns, run.orientation) ? [...kTurns[run.orientation], "-trim"] : []),
        "-optimize", "-outfile", f.image, input]});
    }
    const args = ["-q", "--all-progressive", ...(keepIcc ? [] : ["--strip-icc"])];
    const target = kQuality.jpg[quality];
    stages.push({id: "jpegoptim", tool: "jpegoptim", args: (f) => [...args,
      ...(quality === "original" || (run.jpegQuality ?? 100) <= target ? [] : ["-m" + target]),
      f.image]});
    return {stages, files};
  }

  // A file kept in its format and size never comes out larger: on the job's last try the smaller
  // of the result and the input is written.
  const guarded = family === inFamily && !resize && p.isLastSizeTry(c);
  const last = guarded ? "candidate" : "image";
  if (guarded) files.candidate = {type: "temporary", nameWithExtension: "candidate." + extension};

  const orient = keepMetadata ? [] : ["-auto-orient"];
  const tellOrientation = ["-format", "%[orientation]\n", "-write", "info:"];
  // The input's bytes are no fallback for a picture that only its EXIF orientation turns when
  // that orientation is removed: the guard then needs to know it. Without a resize the stage that
  // reads the input tells it on its way, before -auto-orient resets it: a stage of its own costs
  // a process and a dozen debug traces a file.
  const told = guarded && !keepMetadata && !resize;
  if (resize) {
    stages.push({id: "measure", tool: "convert", args: () => ["-quiet", input + "[0]",
      ...tellOrientation, ...orient, "-format", "%w %h\n", "info:"]});
  }
  const prepare = ["-quiet", input + "[0]", ...(told ? tellOrientation : []), ...orient];
  if (keepMetadata) {
    if (!keepIcc) prepare.push("+profile", "icc");
  } else {
    // The profile without the rest: no EXIF, no XMP, no dates in PNG text chunks.
    prepare.push(...(keepIcc ? ["+profile", "!icc,*", "-define", "png:exclude-chunk=date,time"] :
      ["-strip"]));
  }
  const lossless = s.transparency.type === "enhanced" || (family === "png" && keepIcc);

  if (family === "jpg" || family === "tiff") {
    const encode = family === "jpg" ?
        ["-background", "white", "-alpha", "remove", "-alpha", "off",
          "-quality", String(kQuality.jpg[quality]), "-interlace", "Plane",
          "-sampling-factor", quality === "original" ? "1x1" : "2x2"] :
        ["-compress", "zip"];
    stages.push({id: "encode", tool: "convert",
      args: (f) => [...prepare, ...scaling(s), ...encode, `${family}:${f[last]}`]});
  } else {
    files.prepared = {type: "temporary", nameWithExtension: "prepared.png"};
    stages.push({id: "prepare", tool: "convert",
      args: (f) => [...prepare, ...scaling(s), "-define", "png:compression-level=1",
        "png:" + f.prepared]});
    if (family === "png") {
      let source = "prepared";
      if (quality !== "original" && !lossless) {
        files.quantised = {type: "temporary", nameWithExtension: "quantised.png"};
        source = "quantised";
        stages.push({id: "pngquant", tool: "pngquant", args: (f) => ["--speed", "1",
          "--quality", "0-" + kQuality.png[quality], "--force", "--output", f.quantised,
          f.prepared]});
      }
      stages.push({id: "optipng", tool: "optipng", args: (f) => ["-quiet", "-o2", "-clobber",
        ...(keepMetadata || keepIcc ? [] : ["-strip", "all"]), "-out", f[last], f[source]]});
    } else if (family === "webp") {
      const args = ["-quiet", "-m", "6", "-metadata", keepIcc ? "icc" : "none"];
      if (quality === "original") args.push("-lossless", "-exact");
      else args.push("-q", String(kQuality.webp[quality]));
      if (s.transparency.type === "enhanced") args.push("-exact", "-alpha_q", "100");
      stages.push({id: "cwebp", tool: "cwebp", args: (f) => [...args, f.prepared, "-o", f[last]]});
    } else {
      const q = String(kQuality.avif[quality]);
      const args = ["-j", "all", "-s", "6", "--ignore-exif", "--ignore-xmp",
        ...(keepIcc ? [] : ["--ignore-icc"])];
      if (quality === "original") args.push("--lossless");
      else args.push("--min", q, "--max", q);
      if (s.transparency.type === "enhanced") args.push("--minalpha", "0", "--maxalpha", "0");
      stages.push({id: "avifenc", tool: "avifenc", args: (f) => [...args, f.prepared, f[last]]});
    }
  }
  if (guarded) {
    const upright = () => keepMetadata || ["TopLeft", "Undefined"].includes(run.orientation);
    stages.push({id: "keep-smaller", tool: "gs", args: (f) => upright() ?
      p.keepSmallerArgs(f.candidate, input, f.image) : p.copyFileArgs(f.candidate, f.image)});
  }
  return {stages, files};
}

const kTools = {
  convert: ["imagemagick", "imagemagickPath", "The ImageMagick executable that orients, scales " +
      "and converts the image"],
  jpegoptim: ["jpegoptim", "jpegoptimPath", "The jpegoptim executable that recompresses JPEG " +
      "files"],
  jpegtran: ["jpegtran", "jpegtranPath", "The jpegtran executable that turns JPEG files without " +
      "loss"],
  pngquant: ["pngquant", "pngquantPath", "The pngquant executable that puts PNG images on a " +
      "palette"],
  optipng: ["optipng", "optipngPath", "The OptiPNG executable that recompresses PNG files"],
  cwebp: ["cwebp", "cwebpPath", "The cwebp executable that encodes WebP images"],
  avifenc: ["avifenc", "avifencPath", "The avifenc executable that encodes AVIF images"],
  gs: ["ghostscript", "gsPath", "The ghostscript executable that keeps the smaller file"],
};

export default {
  extensionMetadata() {
    return {
      name: "images-optimizer",
      version: 1,
      description: "Compresses and converts JPEG, PNG, WebP, AVIF and TIFF images",
      supportedMediaType: "image",
    };
  },

  // Read without the platform module when the catalogue takes the extension in.
  extensionVariables() {
    return Object.fromEntries(Object.values(kTools).map(([tool, variable, description]) =>
      [variable, {type: "embeddedDependencyExecutable", dependencyName: tool, description}]));
  },

  checkExtensionSupportsFile(c) {
    return Object.hasOwn(kFamily, platform().inputExtension(c));
  },

  prepareExecutables(c) {
    return platform().toolExecutables(kTools, c);
  },

  prepareStages(c) {
    iterationPlan = plan(c);
    const {stages, files} = iterationPlan;
    const declared = [];
    for (let i = 0; i < stages.length; ++i)
      declared.push({id: stages[i].id, executableId: stages[i].tool});
    return {stages: declared, files};
  },

  makeStageArgs(c) {
    const {stages} = iterationPlan ?? plan(c);
    let stage;
    for (let i = 0; i < stages.length && stage === undefined; ++i)
      if (stages[i].id === c.stage.id) stage = stages[i];
    platform().resetRun(run);
    return stage.args(c.files);
  },

  onNewLine(c) {
    platform().noteLine(run, c.output);
    if (kMeasuring.has(c.stage.id) && c.output.type === "stdout")
      readMeasured(String(c.output.line));
    return {type: "skip"};
  },

  onExit(c) {
    return platform().exitVerdict(run, c, kTools[c.stage.executableId][0]);
  },
};
