// PDF: one ghostscript stage that writes the document again through its pdfwrite device with
// the /printer, /ebook or /screen settings, by quality. -dSAFER because the interpreter reads a
// file from outside.

const kSettings = {high: "/printer", medium: "/ebook", low: "/screen"};

const platform = () => globalThis.tarnwhistlePlatform;
const run = {durationUs: null, lastErrorLine: "", sawStderr: false};

export default {
  extensionMetadata() {
    return {
      name: "pdf-optimizer",
      version: 1,
      description: "Compresses PDF documents with ghostscript",
      supportedMediaType: "pdf",
    };
  },

  extensionVariables() {
    return {
      gsPath: {
        type: "embeddedDependencyExecutable",
        dependencyName: "ghostscript",
        description: "The ghostscript executable that rewrites the document",
      },
    };
  },

  checkExtensionSupportsFile(c) {
    return platform().inputExtension(c) === "pdf";
  },

  prepareExecutables(c) {
    return {gs: platform().executable("ghostscript", c.variables.gsPath)};
  },

  prepareStages(c) {
    return {
      stages: [{id: "rewrite", executableId: "gs"}],
      files: {pdf: {type: "output", nameWithExtension: c.filesParams.outputFileName + ".pdf"}},
    };
  },

  makeStageArgs(c) {
    // ghostscript reads "%" in an output name as a page-number format; doubled, it is a "%".
    const output = c.files.pdf.replaceAll("%", "%%");
    return [
      "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
      "-dPDFSETTINGS=" + platform().pick(c, kSettings),
      "-sOutputFile=" + output,
      "-f", c.filesParams.inputFilePath,
    ];
  },

  // ghostscript prints "Page N" as it goes, but not how many pages there are.
  onNewLine(c) {
    platform().noteLine(run, c.output);
    if (c.output.type === "stdout" && /^Page \d+$/.test(c.output.line))
      return {type: "progressIndeterminate"};
    return {type: "skip"};
  },

  onExit(c) {
    return platform().exitVerdict(run, c, "ghostscript");
  },
};
