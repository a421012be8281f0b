// Prints the members that docs/kestrane.d.ts declares for the page API
// (interface KestraneIOSNative), one JSON line, read with the TypeScript
// compiler's own parser: node declared-members.mjs TYPESCRIPT_DIR D_TS
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const [typescriptDir, file] = process.argv.slice(2);
const ts = createRequire(import.meta.url)(typescriptDir);
const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
const members = [];
let found = 0;
for (const statement of source.statements) {
  if (!ts.isInterfaceDeclaration(statement) || statement.name.text !== 'KestraneIOSNative') continue;
  found += 1;
  for (const member of statement.members) members.push(member.name.getText(source));
}
if (found !== 1) {
  console.error(`declared-members: ${file} declares KestraneIOSNative ${found} times`);
  process.exit(1);
}
console.log(JSON.stringify(members));
