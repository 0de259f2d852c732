// Runs the Khronos glTF validator on each file named on the command line and prints one JSON
// line per file: its path and the validator's counts of errors, warnings, infos and hints, with
// the messages of every error and warning. Exits 0 when every file could be validated.
//
// The validator package is looked for in the folder given by GLTF_VALIDATOR_MODULES (the
// node_modules folder the test set-up installs it into).
'use strict';
const fs = require('fs');
const path = require('path');

const modules = process.env.GLTF_VALIDATOR_MODULES;
const validator = require(modules ? path.resolve(modules, 'gltf-validator') : 'gltf-validator');

async function validate(file) {
    const bytes = new Uint8Array(fs.readFileSync(file));
    const folder = path.dirname(file);
    const report = await validator.validateBytes(bytes, {
        uri: path.basename(file),
        maxIssues: 0,
        // Resources are looked for only inside the file's own folder.
        externalResourceFunction: (uri) => new Promise((resolve, reject) => {
            const name = decodeURIComponent(uri);
            const full = path.resolve(folder, name);
            if (path.dirname(full) !== path.resolve(folder))
                return reject(new Error('outside the folder: ' + uri));
            fs.readFile(full, (err, data) => err ? reject(err) : resolve(new Uint8Array(data)));
        }),
    });
    const issues = report.issues;
    const serious = issues.messages.filter((m) => m.severity <= 1)
        .map((m) => `${m.code} ${m.pointer || ''}: ${m.message}`);
    return {
        file,
        errors: issues.numErrors,
        warnings: issues.numWarnings,
        infos: issues.numInfos,
        hints: issues.numHints,
        messages: serious,
    };
}

(async () => {
    let failed = false;
    for (const file of process.argv.slice(2)) {
        try {
            console.log(JSON.stringify(await validate(file)));
        } catch (err) {
            console.log(JSON.stringify({file, failure: String(err)}));
            failed = true;
        }
    }
    process.exit(failed ? 1 : 0);
})();
