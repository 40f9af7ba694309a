// Reads G-code files with gcode-toolpath, the toolpath library of a widely
// used CNC front end, and prints for each what that library makes of it:
//   file NAME
//   move G0|G1 X Y Z        the end point of each straight move, in mm
//   unknown WORD            a command the library has no handler for
// Usage: node read_toolpath.js FILE...
'use strict';
const fs = require('fs');
const Toolpath = require('gcode-toolpath');

for (const file of process.argv.slice(2)) {
    const out = ['file ' + file];
    const toolpath = new Toolpath({
        position: { x: 0, y: 0, z: 0 },
        addLine: (modal, v1, v2) => out.push(`move ${modal.motion} ${v2.x} ${v2.y} ${v2.z}`),
        addArcCurve: (modal) => out.push(`move ${modal.motion} arc`),
    });
    // Every command the interpreter looks up and the library lacks.
    const known = toolpath.handlers;
    toolpath.handlers = new Proxy(known, {
        get(target, cmd) {
            if (typeof cmd === 'string' && !(cmd in target)) out.push('unknown ' + cmd);
            return target[cmd];
        },
    });
    toolpath.loadFromStringSync(fs.readFileSync(file, 'utf8'));
    process.stdout.write(out.join('\n') + '\n');
}
