// Rewrites REPL code that awaits at its top level into a global script that the engine can run:
// the code becomes the body of an async arrow function, called at once, that resolves to
// {value: <the value of the code's last expression statement>}. Top-level declarations are
// hoisted in front of the function, so that they stay in the global scope for later commands as
// they would in a plain script: `var` and function names as `var`, `let`, `const` and class
// names as `let` (a hoisted binding needs its value assigned later), the declarations themselves
// turned into assignments. Line numbers of the code are kept: everything added before it stays
// on its first line.
//
// Runs in a helper instance where acorn has been loaded as the global `acorn`.
//
//   rewrite("let a = await f(); a + 1")
//   // {source: "let a; (async () => {void ((a = await f())); return {value: (a + 1)};\n})()"}
//   rewrite("1 +") // null: not code that awaits; the caller reports its own syntax error

const FUNCTIONS = new Set(['FunctionDeclaration', 'FunctionExpression', 'ArrowFunctionExpression']);
// Where a nested `var` belongs to something other than the code's top level.
const VAR_SCOPES = new Set([...FUNCTIONS, 'StaticBlock']);

function forEachChild(node, visit) {
  for (const key of Object.keys(node)) {
    const value = node[key];
    if (Array.isArray(value)) {
      for (const item of value) {
        if (item && typeof item.type === 'string') visit(item);
      }
    } else if (value && typeof value.type === 'string') {
      visit(value);
    }
  }
}

// True when the code awaits outside every function of its own.
function awaitsAtTopLevel(node) {
  if (node.type === 'AwaitExpression') return true;
  if (node.type === 'ForOfStatement' && node.await) return true;
  if (FUNCTIONS.has(node.type)) return false;
  let found = false;
  forEachChild(node, (child) => {
    if (!found && awaitsAtTopLevel(child)) found = true;
  });
  return found;
}

function bindingNames(pattern, out) {
  switch (pattern.type) {
    case 'Identifier':
      out.push(pattern.name);
      break;
    case 'ObjectPattern':
      for (const p of pattern.properties) {
        bindingNames(p.type === 'RestElement' ? p.argument : p.value, out);
      }
      break;
    case 'ArrayPattern':
      for (const e of pattern.elements) {
        if (e) bindingNames(e, out);
      }
      break;
    case 'RestElement':
      bindingNames(pattern.argument, out);
      break;
    case 'AssignmentPattern':
      bindingNames(pattern.left, out);
      break;
  }
}

function rewriteProgram(code, program) {
  const edits = [];  // {start, end, text}, never overlapping
  const hoistedVar = [];
  const hoistedLet = [];
  const functionNames = [];
  const source = (node) => code.slice(node.start, node.end);

  // The declarators that have an initialiser, as assignment expressions.
  const assignments = (declaration) =>
      declaration.declarations.filter((d) => d.init)
          .map((d) => `(${source(d.id)} = ${source(d.init)})`);

  const hoist = (declaration) => {
    const names = [];
    for (const d of declaration.declarations) bindingNames(d.id, names);
    (declaration.kind === 'var' ? hoistedVar : hoistedLet).push(...names);
  };

  const replaceStatement = (declaration) => {
    hoist(declaration);
    const parts = assignments(declaration);
    edits.push({
      start: declaration.start,
      end: declaration.end,
      text: parts.length ? `void (${parts.join(', ')});` : ';',
    });
  };

  // `var` belongs to the function around it wherever it stands, so nested ones are hoisted too;
  // functions of the code keep their own.
  const visitNested = (node) => {
    if (VAR_SCOPES.has(node.type)) return;
    if (node.type === 'VariableDeclaration' && node.kind === 'var') {
      replaceStatement(node);
      return;
    }
    if (node.type === 'ForStatement' && node.init && node.init.type === 'VariableDeclaration' &&
        node.init.kind === 'var') {
      hoist(node.init);
      edits.push({start: node.init.start, end: node.init.end, text: assignments(node.init).join(', ')});
      for (const part of [node.test, node.update, node.body]) {
        if (part) visitNested(part);
      }
      return;
    }
    if ((node.type === 'ForInStatement' || node.type === 'ForOfStatement') &&
        node.left.type === 'VariableDeclaration' && node.left.kind === 'var') {
      hoist(node.left);
      edits.push({start: node.left.start, end: node.left.end,
                  text: source(node.left.declarations[0].id)});
      visitNested(node.right);
      visitNested(node.body);
      return;
    }
    forEachChild(node, visitNested);
  };

  const body = program.body;
  body.forEach((statement, index) => {
    const last = index === body.length - 1;
    switch (statement.type) {
      case 'VariableDeclaration':
        replaceStatement(statement);
        break;
      case 'FunctionDeclaration':
        // Declared inside the function (so it is hoisted there) and copied out at its start.
        hoistedVar.push(statement.id.name);
        functionNames.push(statement.id.name);
        break;
      case 'ClassDeclaration':
        hoistedLet.push(statement.id.name);
        edits.push({start: statement.start, end: statement.start, text: `${statement.id.name} = `});
        edits.push({start: statement.end, end: statement.end, text: ';'});
        break;
      case 'ExpressionStatement':
        if (last) {
          edits.push({start: statement.start, end: statement.end,
                      text: `return {value: (${source(statement.expression)})};`});
        } else {
          visitNested(statement);
        }
        break;
      default:
        visitNested(statement);
    }
  });

  edits.sort((a, b) => b.start - a.start || b.end - a.end);
  let rewritten = code;
  for (const e of edits) rewritten = rewritten.slice(0, e.start) + e.text + rewritten.slice(e.end);

  let prefix = '';
  if (hoistedVar.length) prefix += `var ${[...new Set(hoistedVar)].join(', ')}; `;
  if (hoistedLet.length) prefix += `let ${[...new Set(hoistedLet)].join(', ')}; `;
  prefix += '(async () => {';
  for (const name of functionNames) prefix += `this.${name} = ${name}; `;
  // The closing line stands on its own, after a comment that may end the code.
  return prefix + rewritten + '\n})()';
}

export default {
  // The rewritten script, or null when the code does not parse or does not await at its top
  // level.
  rewrite(code) {
    let program;
    try {
      program = globalThis.acorn.parse(code, {
        ecmaVersion: 'latest',
        sourceType: 'script',
        allowAwaitOutsideFunction: true,
      });
    } catch (e) {
      if (e instanceof SyntaxError) return null;
      throw e;
    }
    if (!awaitsAtTopLevel(program)) return null;
    return {source: rewriteProgram(code, program)};
  },
};
