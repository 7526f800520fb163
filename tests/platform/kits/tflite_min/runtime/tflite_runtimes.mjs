// The kernel tests' cases through TensorFlow Lite's own runtime: runs the kernel test program with
// DRAVEL_TFLITE_CASES set (it writes each case's model, inputs and our outputs), then every recorded model through
// two WebAssembly builds of TensorFlow Lite (the older interpreter of @tensorflow/tfjs-tflite, the current LiteRT
// runtime of @litertjs/core), and compares: float32 within 1e-5 of the output's scale (its largest magnitude),
// quantised outputs within one quantum, integer outputs exactly.
// usage: node tflite_runtimes.mjs <runtimes folder (node_modules inside)> <kernel test program> [its arguments]
// Exit 77 (skipped) when the runtimes are not installed.

import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';
import vm from 'node:vm';

// Cases where a runtime and this interpreter are known to differ, each with the side that is right by the
// reference kernels' semantics. A listed case that agrees, or that no test records any more, fails the test, so the
// list stays true. runtime: 'tfjs' (@tensorflow/tfjs-tflite), 'litert' (@litertjs/core); label: the case's label,
// or its recorded name (test.number) where the test gives none; or match: a pattern of labels. stale: the runtime
// gives bytes it never wrote, which may by chance hold our numbers from an earlier run, so agreeing is no news.
const kXnnpackOffset = 'ours is right: XNNPACK quantises each input row with an offset; the reference kernels ' +
    "quantise it symmetrically (FULLY_CONNECTED and BATCH_MATMUL without asymmetric_quantize_inputs, CONV_2D's " +
    'per-tensor path)';
const kNoBias = 'the runtime is wrong: its CONV_2D without a bias gives zeros (or values near 1e-39)';
const kPrepared = 'the runtime is wrong: an output whose values are known from constants alone (RANGE, RANK) ' +
    'reads as zeros or stale bytes';
const kRawSum = "the runtime is wrong: where the output has the input's scale and zero point its int8 SUM adds " +
    'the raw codes, the zero point counted once per element, instead of the values';
const kBasicLstmState = 'the current runtime gives the cell of a zero previous output and state, as if it did not ' +
    "read those inputs; the older runtime reads them, as ours does";
const kAuxStride = "the runtime is wrong: it steps through the auxiliary input by the input's width";
const kTransposeActivation = "the runtime is wrong: the older runtime predates TRANSPOSE_CONV's fused activation " +
    'and ignores it (the current runtime applies it, as ours does)';
const kKnown = [
    {runtime: 'tfjs', label: 'hybrid fully connected',
     reason: 'the runtime is wrong: the older runtime gives the bias alone for per-channel int8 weights'},
    {runtime: 'litert', label: 'hybrid fully connected', reason: kXnnpackOffset},
    {runtime: 'litert', label: 'fully connected, symmetric', reason: kXnnpackOffset},
    {runtime: 'litert', label: 'conv one scale', reason: kXnnpackOffset},
    {runtime: 'litert', label: 'conv equal channel scales', reason: kXnnpackOffset},
    {runtime: 'tfjs', label: 'conv equal channel scales',
     reason: 'the runtime is wrong: equal channel scales take the per-tensor hybrid path, which reads the ' +
             "tensor's single scale, 0 for weights quantised per channel, and gives zeros"},
    {runtime: 'litert', label: 'hybrid conv', reason: kNoBias},
    {runtime: 'litert', label: 'conv same, stride 2 on odd sizes, no bias', reason: kNoBias},
    ...['transpose conv stride 1 same, bias, relu', 'transpose 3x3 same stride 2, 13 to 17 channels, relu6'].flatMap(
        (label) => [label, `${label}, computed`]).map((label) => ({
        runtime: 'tfjs', label,
        reason: kTransposeActivation})),
    {runtime: 'tfjs', match: /^(int8 transpose conv )?stride 2 (same, 24 to 20 channels|valid, output a row past the last window), per tensor/,
     reason: kTransposeActivation},
    {runtime: 'tfjs', label: 'uint8 transpose conv stride 2 valid, relu',
     reason: kTransposeActivation},
    {runtime: 'tfjs', label: 'uint8 concatenation, requantised',
     reason: "the runtime is wrong: the older runtime copies uint8 codes of another quantisation as they are; the " +
             'reference kernels and the current runtime requantise them, as ours does'},
    {runtime: 'litert', label: 'float16 dequantize',
     reason: 'the runtime is wrong: DEQUANTIZE of float16 constants gives values near 1e-39'},
    ...['shape as INT32', 'shape as INT64'].map((label) => ({
        runtime: 'litert', label, reason: 'the runtime is wrong: its SHAPE gives zeros or stale bytes'})),
    {runtime: 'tfjs', label: 'sign int32', reason: 'the runtime is wrong: the older runtime gives 0 for the lowest int32'},
    {runtime: 'tfjs', label: 'sign float32',
     reason: 'the older runtime gives 0 for NaN; the current one keeps NaN, as ours does'},
    {runtime: 'tfjs', label: 'floor div int32, the lowest value by -1 saturates',
     reason: "the reference's conversion of the quotient overflows there: the older runtime wraps it, the current " +
             'one saturates, as ours does'},
    {runtime: 'tfjs', label: 'relu_n1_to_1',
     reason: 'the older runtime clamps NaN to -1; the current one keeps NaN, as ours does'},
    ...['range up INT32', 'range down INT32', 'range up INT64', 'range down INT64', 'range float32',
        "range int32 to the type's ends", 'rank', 'rank of a scalar'].map(
        (label) => ({runtime: 'litert', label, reason: kPrepared})),
    {runtime: 'tfjs', label: "range int32 to the type's ends",
     reason: "ours is right: the reference counts the elements in int32, which overflows for these limits"},
    {runtime: 'tfjs', label: 'reverse_v2 two axes',
     reason: 'the older runtime reverses along the first axis only; the current one along both, as ours does'},
    {runtime: 'tfjs', label: 'embedding_lookup hybrid int8, a scale per row',
     reason: "the runtime is wrong: the older runtime reads the table's single scale, 0 for a table quantised " +
             'per row; the current one takes the row scales, as ours does'},
    ...['REDUCE_MIN FLOAT32 kept axes 0 -1', 'REDUCE_MIN FLOAT32 axes 0 1 2',
        'REDUCE_MIN FLOAT32 axes 1, infinities and a NaN'].map((label) => ({
        runtime: 'litert', label,
        reason: 'the current runtime lets a NaN anywhere among the reduced elements win; the reference kernel folds ' +
                'in order, a number after the NaN taking its place, as the older runtime and ours do'})),
    ...['SEGMENT_SUM FLOAT32', 'SEGMENT_SUM INT32'].map((label) => ({
        runtime: 'litert', label,
        reason: 'the runtime is wrong: its SEGMENT_SUM gives zeros (the older runtime agrees with ours)'})),
    ...['SUM', 'PROD', 'MAX', 'MIN'].flatMap((fold) => ['FLOAT32 computed ids of rank 1', 'INT32 computed ids of rank 1',
                                                        'FLOAT32 computed ids of rank 2'].map((rest) => ({
        runtime: 'litert', label: `UNSORTED_SEGMENT_${fold} ${rest}`,
        reason: 'the runtime is wrong: an output it sizes during the run (segment ids the graph computes) comes ' +
                'back as zeros (the older runtime agrees with ours)'}))),
    {runtime: 'litert', label: 'hybrid batch matmul', reason: kXnnpackOffset},
    {runtime: 'litert', label: 'hybrid batch matmul, adjoint x', reason: kXnnpackOffset},
    {runtime: 'tfjs', label: 'int8 sum, outer axes kept, saturating', reason: kRawSum},
    {runtime: 'tfjs', label: "int8 sum, the input's quantisation", reason: kRawSum},
    {runtime: 'tfjs', match: /^sum16 of (the extreme codes saturates|one quantisation, (int16|float32) tensors)$/,
     reason: "the runtime is wrong: where the output has the input's scale the older runtime's int16 SUM adds the " +
             'raw codes in 16 bits, wrapping; the reference kernels rescale the 32-bit sum and saturate, as the ' +
             'current runtime and ours do'},
    ...[['tfjs', 'uint8 div, quotients below a code'], ...['uint8 div, quotients below a code',
        'int8 div, quotients below a code', 'int16 div', 'int16 div, edge codes and zero points',
        'int16 div, broadcast divisor, relu_n1_to_1', 'int16 div, quotients below a code'].map((label) =>
        ['litert', label])].map(([runtime, label]) => ({
        runtime, label,
        reason: "ours is right: for a small dividend over a large divisor the reference's last rounding shift of the " +
                'quotient passes 31 bits (undefined; these builds take the count modulo 32 and give a far larger ' +
                'code); the quotient rounds to the zero point, as ours gives it'})),
    {runtime: 'tfjs', label: 'uint8 sum',
     reason: "the runtime is wrong: the older runtime's rescaled uint8 SUM wraps a sum beyond the codes; the current " +
             'runtime saturates it, as ours does'},
    {runtime: 'litert', label: 'basic lstm kernel', reason: kBasicLstmState},
    {runtime: 'litert', label: 'basic lstm, one unit', reason: kBasicLstmState},
    {runtime: 'litert', label: 'basic lstm ignores activation and clipping', reason: kBasicLstmState},
    {runtime: 'litert', match: /^uint8 basic lstm(, |$)/, reason: kBasicLstmState},
    {runtime: 'tfjs', label: 'bidirectional lstm, auxiliary input of its own width', reason: kAuxStride},
    {runtime: 'tfjs', label: 'bidirectional rnn, auxiliary input of its own width', reason: kAuxStride},
    {runtime: 'tfjs', label: 'bidirectional rnn, separate outputs, time-major',
     reason: 'the runtime is wrong: it gives the backward output the batch-major shape [batch, time, units] ' +
             'while writing it time-major'},
    ...['bidirectional rnn, auxiliary input as the backward input, batch-major',
        'hybrid bidirectional rnn, auxiliary input as the backward input'].map((label) => ({
        runtime: 'tfjs', label,
        reason: 'the runtime is wrong: batch-major, its backward direction reads the input, not the auxiliary input ' +
                'its time-major path reads (as ours does)'})),
    ...['hybrid bidirectional rnn, merged, auxiliary weights, asymmetric'].map((label) => ({
        runtime: 'tfjs', label,
        reason: "the older runtime's time-major hybrid BIDIRECTIONAL_SEQUENCE_RNN gives other numbers from the first " +
                'step on (with or without auxiliary input, symmetric or not), where its float32 form, its ' +
                'batch-major hybrid form and its hybrid UNIDIRECTIONAL_SEQUENCE_RNN agree with ours; the current ' +
                'runtime does not load these models'})),
    ...['hybrid bidirectional lstm, auxiliary weights, asymmetric'].map((label) => ({
        runtime: 'tfjs', label,
        reason: "the older runtime's hybrid BIDIRECTIONAL_SEQUENCE_LSTM with auxiliary weights agrees on the first " +
                'step and departs from the second, where the output state enters (symmetric or not); its float32 ' +
                'form and its hybrid form without auxiliary weights agree with ours; the current runtime does not ' +
                'load these models'})),
    {runtime: 'tfjs', match: /^cast (FLOAT32 to|float32 saturated to) (INT32|UINT8|UINT32|INT16|INT8)$/,
     reason: "the reference's conversion of a float beyond the type is undefined: the older runtime gives the " +
             "lowest int32 (and its low bits), the current one saturates at the type's ends (int8: at int32's, " +
             'then its low bits), as ours does'},
    {runtime: 'litert', label: 'matrix_diag float16',
     reason: 'the runtime is wrong: its float16 MATRIX_DIAG writes the vector into the first elements rather than ' +
             'along the diagonal (its other types agree with ours)'},
    ...['pow int32', 'pow int32, exact up to the ends'].map((label) => ({
        runtime: 'tfjs', label,
        reason: 'a power beyond int32: the older runtime gives the lowest int32, the current one saturates, as ours does'})),
    {runtime: 'litert',
     match: /^(?!slice,).*, computed$|^computed batch \d+$|^while, growing from \d+$|^stablehlo case, branches of other shapes, |^if (then|else), other shapes$/,
     stale: true,
     reason: 'the runtime is wrong: an output sized while the graph runs (a dynamic tensor) reads as zeros or stale ' +
             'bytes; the older runtime gives our numbers'},
    {runtime: 'litert',
     match: /^(two-dimensional 4 x 8|cropped: 6 x 12 read as 4 x 8|width 2 and height 2|width 1), fft_length computed$/,
     stale: true,
     reason: 'the runtime is wrong: a spectrum sized while the graph runs (fft_length computed) reads as zeros or ' +
             'stale bytes; the same lengths as constants agree (the older runtime reads no complex64 outputs)'},
    {runtime: 'litert', match: /^multinomial, /,
     reason: "the runtime is wrong: the current runtime's MULTINOMIAL gives indices outside the classes among draws " +
             "unlike the older runtime's (which are ours)"},
    {runtime: 'litert', match: /^unique \w+ of [1-9]\d* indices INT(32|64)|^where \w+ rank \d+$/, stale: true,
     reason: "the runtime is wrong: UNIQUE's and WHERE's outputs are sized while the graph runs (dynamic tensors) " +
             'and read as zeros or stale bytes; the older runtime gives our numbers'},
    {runtime: 'tfjs', label: 'unique FLOAT32 of 5 indices INT32, NaNs',
     reason: 'the runtime is wrong: it finds values through an ordering in which a NaN ties with every value, so ' +
             'values after a NaN merge into it; NaN == NaN is false, so each NaN is a value of its own, as ours keeps it'},
    {runtime: 'litert',
     match: /^uint8 bilinear, an output quantisation of its own$|^int8 (depth_to_space|space_to_depth|space_to_batch_nd, padded|batch_to_space_nd|mirror_pad, reflect|pad|transpose|slice|resize_bilinear), other output quantisation$/,
     reason: 'the runtime is wrong: its int8 and uint8 RESIZE_BILINEAR, PAD, MIRROR_PAD, TRANSPOSE, SLICE and ' +
             'space, depth and batch reshuffles give zeros or stale bytes where input and output quantisation ' +
             'differ (its GATHER, TILE, RESHAPE and other moves keep the codes); the older runtime moves the codes ' +
             'as they are, as ours does'},
    ...['tfjs', 'litert'].map((runtime) => ({runtime, label: 'int16 bilinear, rows past the last pixel',
     reason: 'the runtime is wrong: its int16 RESIZE_BILINEAR reads the rows past the image that its rounded ' +
             'scale reaches (other values from run to run); its int8 form, like ours, takes the last row there'})),
    {runtime: 'tfjs', label: 'integer LSTM: layer normalisation, peepholes, projection, coupled',
     reason: "the runtime is wrong: its integer LSTM's peepholes cover the first outputs cells only (it walks " +
             'them by the projection width), where ours cover every cell as its float LSTM does'},
    ...['logistic16, input scale 0.000244', 'tanh16, input scale 0.000244', 'tanh16, input scale 0.000488'].flatMap(
        (label) => ['tfjs', 'litert'].map((runtime) => ({runtime, label,
                     reason: "the runtime's optimised kernels take int16 LOGISTIC and TANH of input scale 2^-12 or " +
                             '2^-11 through fixed-point exp and reciprocal, over every code up to 7 quanta (LOGISTIC ' +
                             "at 2^-12; within one at 2^-11) and 11 (TANH) off the reference kernels' interpolated " +
                             'sigmoid table, which the reference takes for every scale, as ours does: ours lies ' +
                             'within 1.3 and 2.1 quanta of the exact functions, the runtime 6.4 and 11.8'}))),
    ...['tfjs', 'litert'].map((runtime) => ({runtime, match: /^sparse float dense layer, /,
        reason: "the runtime is wrong: its float FULLY_CONNECTED reads a sparse filter's stored values as if they " +
                'were the dense weights (reading past them); the reference kernel expands the record, as ours ' +
                'does, and the same weights dense agree'})),
    {runtime: 'litert', match: /^strided slice (from the lowest to the highest begin by the highest stride|back from the last by the lowest stride|from the middle by a stride past the dimension|backwards by a stride past the dimension)$/,
     reason: 'int64 begin, end and strides at the ends of their type or past the dimension: the current runtime ' +
             'gives zeros there, where ours clamps the 64-bit values as it clamps any other'},
    {runtime: 'litert', label: 'stablehlo gather, a slice clamped as a whole',
     reason: "the runtime is wrong: its prepare refuses a gather that collapses no dimension (its count of collapsed " +
             'dimensions checked against the slice sizes fails) and the run gives bytes never written; ours takes the ' +
             'slice moved inside the operand, as the definition clamps it'},
    {runtime: 'litert', label: 'STABLEHLO_SHIFT_LEFT INT32',
     reason: "a count outside the width: the runtime shifts as C++ does, undefined there (WebAssembly takes the count's " +
             'low 5 bits); the definition gives 0, as ours does'},
    {runtime: 'litert', label: 'ONE_HOT INT16 axis -1',
     reason: 'the runtime is wrong: its int16 ONE_HOT gives zeros; every other type agrees'},
    {runtime: 'litert', label: 'NOT_EQUAL INT16',
     reason: 'the runtime is wrong: its NOT_EQUAL of int16 tensors without quantisation gives EQUAL; its EQUAL, ' +
             'LESS and GREATER_EQUAL of int16 agree with ours'},
    {runtime: 'litert', label: 'conv16 deep, no bias', reason: kNoBias},
    {runtime: 'litert', label: 'depthwise16 dilated, no bias',
     reason: 'the runtime is wrong: its 16x8 DEPTHWISE_CONV_2D without a bias gives bytes never written'},
    ...['conv16 dilated, int32 bias', 'wide16 conv, extreme codes, int32 bias wrapping'].map((label) => ({
        runtime: 'litert', label,
        reason: 'the runtime is wrong: its 16x8 CONV_2D reads an int32 bias as 64-bit (every output saturates, by ' +
                "the sign of its channel's misread bias); with a 64-bit bias it agrees, as the older runtime does with " +
                'either'})),
    ...['rows of compressed columns', 'columns of compressed rows, uint8 indices',
        'both dimensions compressed, uint16 indices', '1x4 blocks', '2x2 blocks', '2x2 blocks traversed by columns',
        'a 3-D tensor, the last dimension first'].map((layout) => ({
        runtime: 'litert', label: `${layout}, int8`,
        reason: 'the runtime is wrong: its int8 DENSIFY gives bytes never written; its float32 form agrees with ' +
                'ours'})),
    ...['TfliteQuantized16Arith.RsqrtInterpolatesTheReferenceTable.3',
        ...[1, 2, 3].map((n) => `TfliteQuantizedUnaryEnds.ScalesAtTheEndsOfFloatStillGiveCodes.${n}`)].map((label) => ({
        runtime: 'litert', label,
        reason: 'scales at the ends of float (3e38 in, 1e-45 out) make the tables\' samples infinite or NaN: the ' +
                'runtime writes zeros there, ours keeps the table\'s codes (a NaN sample as the lowest code)'})),
    {runtime: 'litert', label: 'REDUCE_ALL of constant bytes 2 and 1',
     reason: 'bool bytes other than 0 and 1 are outside the type: the runtime gives false for bytes 2 and 1 (as ' +
             'if it anded them), ours takes any byte but 0 as true'},
    {runtime: 'litert', label: 'width 1',
     reason: "the runtime is wrong: its RFFT2D of fft_length width 1 leaves the input's first column as it is " +
             'instead of transforming it (its FFT needs two points); the direct transform gives ours'},
];

const [runtimesFolder, program, ...programArguments] = process.argv.slice(2);
if (!runtimesFolder || !program) {
    console.error('usage: tflite_runtimes.mjs <runtimes folder> <kernel test program> [arguments]');
    process.exit(2);
}
const modules = path.join(path.resolve(runtimesFolder), 'node_modules');
const tfjsFolder = path.join(modules, '@tensorflow', 'tfjs-tflite');
const litertFolder = path.join(modules, '@litertjs', 'core');
if (!fs.existsSync(path.join(tfjsFolder, 'wasm')) || !fs.existsSync(path.join(litertFolder, 'wasm'))) {
    console.log(`skipped: TensorFlow Lite's runtimes are not installed in ${runtimesFolder} (scripts/install-deps.sh)`);
    process.exit(77);
}

// ---- The runtimes are built for browsers and workers: they load their loader scripts with importScripts and their
// WebAssembly with fetch. Both are given files of the runtimes folder, nothing from the network.
let quiet = true;
const said = [];
for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level].bind(console);
    console[level] = (...args) => (quiet ? said.push(args.join(' ')) : original(...args));
}
const say = (text) => process.stdout.write(text + '\n');

globalThis.self = globalThis;
globalThis.location = {origin: '', href: ''};
// The older runtime picks its multi-threaded build where MessageChannel passes shared memory; one thread is enough.
globalThis.MessageChannel = undefined;
globalThis.require = createRequire(path.join(modules, 'loader.js'));
const fileOf = (url) => (String(url).startsWith('file:') ? fileURLToPath(String(url)) : String(url));
globalThis.importScripts = (url) => {
    const file = fileOf(url);
    globalThis.__dirname = path.dirname(file);
    vm.runInThisContext(fs.readFileSync(file, 'utf8'), {filename: file});
};
globalThis.fetch = async (url) => {
    const file = fileOf(url);
    if (!file.startsWith(modules))
        throw new Error(`no fetch outside the runtimes folder: ${file}`);
    return new Response(fs.readFileSync(file), {headers: {'Content-Type': 'application/wasm'}});
};

const kTypedArrays = {
    float32: Float32Array, int32: Int32Array, uint8: Uint8Array, int8: Int8Array, int16: Int16Array,
    int64: BigInt64Array, bool: Uint8Array, complex64: Float32Array, float64: Float64Array, uint32: Uint32Array,
    uint64: BigUint64Array,
};

function bytesOf(view) {
    return new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
}

function typed(type, bytes) {
    const Kind = kTypedArrays[type];
    if (!Kind)
        throw new Error(`tensor type ${type} not compared`);
    const copy = new Uint8Array(bytes);
    return new Kind(copy.buffer, 0, copy.byteLength / Kind.BYTES_PER_ELEMENT);
}

async function openTfjs() {
    // A fresh module each time: a trap inside the WebAssembly instance leaves its memory unusable for later cases.
    for (const key of Object.keys(globalThis.require.cache))
        if (key.startsWith(tfjsFolder))
            delete globalThis.require.cache[key];
    const tflite = globalThis.require(tfjsFolder);
    tflite.setWasmPath(path.join(tfjsFolder, 'wasm') + '/');
    return async (model, inputs) => {
        const bytes = fs.readFileSync(model);
        const loaded = await tflite.loadTFLiteModel(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length),
                                                    {numThreads: 1});
        const runner = loaded.modelRunner;
        try {
            const slots = runner.getInputs();
            if (slots.length !== inputs.length)
                throw new Error(`${slots.length} inputs, ${inputs.length} recorded`);
            slots.forEach((slot, i) => {
                const target = bytesOf(slot.data());
                if (target.byteLength !== inputs[i].bytes.byteLength)
                    throw new Error(`input ${i} holds ${target.byteLength} bytes, ${inputs[i].bytes.byteLength} recorded`);
                target.set(inputs[i].bytes);
            });
            if (!runner.infer())
                throw new Error('infer failed');
            return runner.getOutputs().map((o, i) => {
                const shape = String(o.shape) === '' ? [] : String(o.shape).split(',').map(Number);
                const bytes = new Uint8Array(bytesOf(o.data()));
                if (bytes.byteLength === 0 && shape.every((d) => d > 0))
                    throw new Error(`output ${i} (${o.dataType}) is not readable`);
                return {shape, bytes};
            });
        } finally {
            runner.cleanUp();
        }
    };
}

// The current runtime's JavaScript tensors take float32, int32 and uint8 only; its WebAssembly layer below them
// takes every element type, so the models are run there: buffers of the model's element types at the recorded
// shapes, their bytes copied in and out as they are. Cases whose names kEveryType matches are compared at every
// type; the others keep the JavaScript layer's three (every case matches now).
const kEveryType = /^/;
const kJavaScriptTypes = ['float32', 'int32', 'uint8'];
let litertInstances = 0;
async function openLitert() {
    // A fresh module each time, as for the older runtime: its URL made new, so that its state is its own.
    const core = await import(`${pathToFileURL(path.join(litertFolder, 'dist', 'index.js')).href}?${++litertInstances}`);
    await core.loadLiteRt(path.join(litertFolder, 'wasm') + '/');
    const litert = core.getGlobalLiteRt();
    const wasm = litert.liteRtWasm;
    const environment = litert.getDefaultEnvironment().liteRtEnvironment;
    const options = {accelerator: 'wasm', cpuOptions: {numThreads: 1}, gpuOptions: {}, webNNOptions: {}};
    const owned = [];
    const keep = (object) => (owned.push(object), object);
    const inputBuffer = (model, i, input) => {
        const dimensions = keep(new wasm.VectorInt32());
        input.shape.forEach((d) => dimensions.push_back(d));
        const declared = keep(model.getInputTensorType(0, i));
        const type = keep(wasm.LiteRtRankedTensorType.create(declared.elementType(),
                                                             keep(wasm.LiteRtLayout.create(dimensions))));
        if (type.bytes() !== input.bytes.byteLength)
            throw new Error(`input ${i} holds ${type.bytes()} bytes, ${input.bytes.byteLength} recorded`);
        const buffer = keep(wasm.LiteRtTensorBuffer.createManaged(environment, wasm.LiteRtTensorBufferType.HOST_MEMORY,
                                                                  type, Math.max(type.bytes(), 1)));
        const at = buffer.lock(wasm.LiteRtTensorBufferLockMode.WRITE);
        wasm.HEAPU8.set(input.bytes, at);
        buffer.unlock();
        return buffer;
    };
    const outputOf = (buffer) => {
        const dimensions = keep(keep(keep(buffer.tensorType()).layout()).dimensions());
        const shape = Array.from({length: dimensions.size()}, (_, d) => dimensions.get(d));
        const at = buffer.lock(wasm.LiteRtTensorBufferLockMode.READ);
        try {
            return {shape, bytes: wasm.HEAPU8.slice(at, at + buffer.packedSize())};
        } finally {
            buffer.unlock();
        }
    };
    return async (file, inputs, c) => {
        const other = [...c.inputs, ...c.outputs].find((t) => !kJavaScriptTypes.includes(t.type));
        if (other && !kEveryType.test(c.case))
            throw new Error(`no ${other.type} tensors`);
        const bytes = new Uint8Array(fs.readFileSync(file));
        const where = wasm._malloc(bytes.byteLength);
        try {
            wasm.HEAPU8.set(bytes, where);
            const model = keep(wasm.loadModel(environment, where, bytes.byteLength));
            const compiled = keep(await wasm.compileModel(environment, model, options));
            const buffers = inputs.map((input, i) => inputBuffer(model, i, input));
            const results = (await compiled.run(0, buffers)).map(keep);
            return results.map(outputOf);
        } finally {
            owned.splice(0).reverse().forEach((object) => object.delete());
            wasm._free(where);
        }
    };
}

// ---- Comparison of one output: a message for the first element out of tolerance, or null.
function difference(ours, theirs) {
    if (JSON.stringify(ours.shape) !== JSON.stringify(theirs.shape))
        return `shape [${theirs.shape}] against ours [${ours.shape}]`;
    if (ours.bytes.byteLength !== theirs.bytes.byteLength)
        return `${theirs.bytes.byteLength} bytes against ours ${ours.bytes.byteLength}`;
    const a = typed(ours.type, ours.bytes), b = typed(ours.type, theirs.bytes);
    const floating = ['float32', 'float64', 'complex64'].includes(ours.type);
    const quantised = !floating && ours.scale !== 0 && ['int8', 'uint8', 'int16'].includes(ours.type);
    let tolerance = 0;
    if (floating) {
        let top = 0;
        for (const v of a)
            if (Number.isFinite(v))
                top = Math.max(top, Math.abs(v));
        tolerance = 1e-5 * top;
    } else if (quantised) {
        tolerance = 1;
    }
    for (let i = 0; i < a.length; ++i) {
        // 64-bit integers compared as they are: a Number keeps 53 bits.
        const x = typeof a[i] === 'bigint' ? a[i] : Number(a[i]), y = typeof b[i] === 'bigint' ? b[i] : Number(b[i]);
        const same = floating ? x === y || Math.abs(x - y) <= tolerance || (Number.isNaN(x) && Number.isNaN(y))
                              : typeof x === 'bigint' ? x === y : Math.abs(x - y) <= tolerance;
        if (!same)
            return `element ${i}: ${y} against ours ${x} (tolerance ${tolerance.toPrecision(3)})`;
    }
    return null;
}

function readCases(folder) {
    return fs.readdirSync(folder).sort().map((name) => {
        const where = path.join(folder, name);
        const c = JSON.parse(fs.readFileSync(path.join(where, 'case.json'), 'utf8'));
        c.model = path.join(where, 'model.tflite');
        for (const t of [...c.inputs, ...c.outputs])
            t.bytes = new Uint8Array(fs.readFileSync(path.join(where, t.file)));
        return c;
    });
}

function knownMatches(k, c) {
    return k.match ? k.match.test(c.label) : k.label === c.label || k.label === c.case;
}

function knownFor(runtime, c) {
    return kKnown.find((k) => k.runtime === runtime && knownMatches(k, c));
}

async function main() {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tflite-cases-'));
    try {
        const recording = spawnSync(program, programArguments, {
            env: {...process.env, DRAVEL_TFLITE_CASES: folder},
            encoding: 'utf8',
            maxBuffer: 64 << 20,
        });
        if (recording.status !== 0) {
            say(recording.stdout + recording.stderr);
            say(`the kernel tests failed while recording their cases (status ${recording.status})`);
            return 1;
        }
        const cases = readCases(folder);
        const openers = {tfjs: openTfjs, litert: openLitert};
        const runtimes = {tfjs: await openTfjs(), litert: await openLitert()};
        let failures = 0, agreed = 0, notRun = 0;
        const refusals = {};
        for (const c of cases) {
            const name = `${c.case}${c.label ? ` "${c.label}"` : ''}`;
            let ran = false;
            for (const [runtime, run] of Object.entries(runtimes)) {
                let outputs;
                try {
                    outputs = await run(c.model, c.inputs, c);
                } catch (e) {
                    const reason = String(e?.message ?? e).split('\n')[0];
                    ((refusals[runtime] ??= {})[reason] ??= []).push(c.label || c.case);
                    if (e instanceof WebAssembly.RuntimeError)
                        runtimes[runtime] = await openers[runtime]();
                    continue;
                }
                ran = true;
                let problem = outputs.length === c.outputs.length ? null
                                                                   : `${outputs.length} outputs against ours ${c.outputs.length}`;
                for (let o = 0; problem === null && o < outputs.length; ++o) {
                    const d = difference(c.outputs[o], outputs[o]);
                    problem = d && `output ${o}: ${d}`;
                }
                const known = knownFor(runtime, c);
                if (problem !== null && known === undefined) {
                    ++failures;
                    say(`FAIL ${runtime}: ${name}: ${problem}`);
                } else if (problem === null && known !== undefined && !known.stale) {
                    ++failures;
                    say(`FAIL ${runtime}: ${name} agrees now: take it off the list of known differences`);
                } else if (problem !== null) {
                    say(`known ${runtime}: ${name}: ${problem} (${known.reason})`);
                } else {
                    ++agreed;
                }
            }
            if (!ran)
                ++notRun;
        }
        for (const k of kKnown)
            if (!cases.some((c) => knownMatches(k, c))) {
                ++failures;
                say(`FAIL ${k.runtime}: the known difference "${k.label ?? k.match}" matches no recorded case`);
            }
        for (const [runtime, reasons] of Object.entries(refusals))
            for (const [reason, names] of Object.entries(reasons))
                say(`${runtime} cannot run ${names.length} case(s) (${reason}): ${names.slice(0, 8).join('; ')}` +
                    (names.length > 8 ? ` and ${names.length - 8} more` : ''));
        say(`${cases.length} recorded cases: ${agreed} runs agree, ${notRun} cases neither runtime runs, ` +
            `${failures} failures`);
        return failures === 0 && cases.length > 0 ? 0 : 1;
    } finally {
        fs.rmSync(folder, {recursive: true, force: true});
    }
}

let status = 1;
try {
    status = await main();
} catch (e) {
    quiet = false;
    console.error(e);
    said.slice(-20).forEach((line) => say(line));
}
process.exit(status);
