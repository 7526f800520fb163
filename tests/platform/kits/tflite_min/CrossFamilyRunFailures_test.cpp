// Failures a valid model meets only while it runs, across the kernel families: the first listed report is the
// cause the kernel gives, and reports are matched to the listed failures as the fuzz target matches them.

#include "platform/kits/tflite_min/RunFailures.h"
#include "tests/platform/kits/tflite_min/RecordedCases.h"
#include "tests/support/TinyTfliteGraphs.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

// Named: the test files are compiled in batches, where anonymous namespaces of two files meet.
namespace CrossFamilyRunFailureCases {
using namespace TinyTflite;

// Models that run on zeroed inputs, as the fuzz target runs them, into a failure a valid model may meet: the first
// message the run reports that the list of run failures holds is a cause, the one the kernel gives, never a failure
// that only follows another. Each model is a seed of the fuzz target.
TEST(TfliteCrossFamily, RunsFailFirstWithAListedCause)
{
    namespace tfs = tflite::schema;
    // The model lambdas capture these constants by reference, which holds because the table and
    // the loop that calls them both end with this function.
    const auto I32 = tfs::TensorType_INT32;
    const auto F32 = tfs::TensorType_FLOAT32;
    struct cFailing
    {
        // One name serves both the trace and writeSeed, so the rows keep their names distinct.
        const char* seed;
        // Called inside the loop and not while the table is filled, so a problem in a builder
        // shows up under its own trace.
        std::function<tBytes()> model;
        // The whole report with its operator prefix, since the loop compares it for equality and
        // not by its ending.
        const char* cause;
    };
    const cFailing cases[] = {
        {"pow_int32_negative_exponent",
         [&] {
             cModelBuilder b;
             const int x = b.tensor("x", I32, {2});
             const int y = b.tensor("y", I32, {2});
             // The exponents are constant, one per element: 2 is fine and -1 is the one that must
             // be refused. Allocation still has to pass, so the refusal belongs to Invoke.
             b.op(tfs::BuiltinOperator_POW, {x, b.ints("e", {2}, {2, -1})}, {y});
             b.io({x}, {y});
             return b.finish();
         },
         "POW: a negative exponent for int32"},
        {"reverse_v2_computed_axis_twice",
         [&] {
             cModelBuilder b;
             const int x = b.tensor("x", F32, {2, 2});
             // The axes are a graph input and so hold zeros: axis 0 lies inside the rank of 2, but
             // it is listed twice.
             const int axes = b.tensor("axes", I32, {2});
             const int y = b.tensor("y", F32, {2, 2});
             b.op(tfs::BuiltinOperator_REVERSE_V2, {x, axes}, {y});
             b.io({x, axes}, {y});
             return b.finish();
         },
         "REVERSE_V2: an axis outside the input's rank or given twice"},
        {"reverse_sequence_length_past_the_sequence",
         [&] {
             cModelBuilder b;
             const int x = b.tensor("x", F32, {2, 3});
             const int y = b.tensor("y", F32, {2, 3});
             tfs::ReverseSequenceOptionsT o;
             o.seq_dim = 1;
             o.batch_dim = 0;
             // The sequence dimension holds 3 values, so the first row's length of 4 runs one past
             // it while the second row's length of 1 would do.
             b.op(tfs::BuiltinOperator_REVERSE_SEQUENCE, {x, b.ints("lengths", {2}, {4, 1})}, {y}, options(o));
             b.io({x}, {y});
             return b.finish();
         },
         "REVERSE_SEQUENCE: a sequence length outside the sequence dimension"},
        {"broadcast_args_shapes_that_do_not_broadcast",
         [&] {
             cModelBuilder b;
             const int x = b.tensor("x", I32, {1});
             const int shape = b.tensor("shape", I32, {1});
             const int y = b.tensor("y", I32, {1});
             // Computing the shape keeps it unknown until the run: the zeroed x plus 2 gives {2},
             // and 2 against 3 does not broadcast because the sizes differ and neither is 1.
             b.op(tfs::BuiltinOperator_ADD, {x, b.ints("two", {1}, {2})}, {shape},
                  std::make_unique<tfs::AddOptionsT>());
             b.op(tfs::BuiltinOperator_BROADCAST_ARGS, {shape, b.ints("three", {1}, {3})}, {y});
             b.io({x}, {y});
             return b.finish();
         },
         "BROADCAST_ARGS: the shapes do not broadcast"},
        {"while_condition_of_no_value",
         [&] {
             cModelBuilder b;
             const int x = b.tensor("x", F32, {2});
             const int xOut = b.tensor("x_out", F32, {2});
             cModelBuilder c;
             {
                 const int cx = c.tensor("x", F32, {2});
                 const int none = c.tensor("none", F32, {0});
                 // A slice of size 0 gives a tensor without elements, and comparing it with itself
                 // gives a verdict without elements, so the loop finds no bool to read. The
                 // declared shapes agree with this, which lets allocation pass.
                 c.op(tfs::BuiltinOperator_SLICE, {cx, c.ints("begin", {1}, {0}), c.ints("size", {1}, {0})}, {none});
                 const int verdict = c.tensor("verdict", tfs::TensorType_BOOL, {0});
                 c.op(tfs::BuiltinOperator_LESS, {none, none}, {verdict});
                 c.io({cx}, {verdict});
             }
             const int cond = addSubgraph(b, c);
             cModelBuilder body;
             {
                 const int bx = body.tensor("x", F32, {2});
                 const int by = body.tensor("y", F32, {2});
                 // The body is sound on its own and keeps the shape {2}, leaving the condition as
                 // the one thing that can stop the loop.
                 elementWise(body, tfs::BuiltinOperator_ADD, bx, body.floats("one", {}, {1.0f}), by,
                             tfs::ActivationFunctionType_NONE);
                 body.io({bx}, {by});
             }
             const int bodyIndex = addSubgraph(b, body);
             b.op(tfs::BuiltinOperator_WHILE, {x}, {xOut}, whileOptions(cond, bodyIndex));
             b.io({x}, {xOut});
             return b.finish();
         },
         "WHILE: the condition gave no value"},
        {"while_growing_past_the_memory_cap",
         [&] {
             // The body doubles x each step until the condition's allocation for it passes the cap.
             cModelBuilder b;
             // 65536 floats take 256 KiB, and each step doubles that: 512 KiB after one step, 1
             // MiB after two, 4 GiB after fourteen.
             const int x = b.tensor("x", F32, {1 << 16});
             const int step = b.tensor("step", I32, {});
             const int xOut = b.tensor("x_out", F32, {-1}); // the growing value, declared resizable
             const int stepOut = b.tensor("step_out", I32, {});
             const int cond = countingCondition(b, {{F32, {1 << 16}}, {I32, {}}}, 1, 64);
             cModelBuilder body;
             {
                 const int bx = body.tensor("x", F32, {-1});
                 const int bs = body.tensor("step", I32, {});
                 const int twice = body.tensor("twice", F32, {-1});
                 tfs::ConcatenationOptionsT o;
                 // Joining x to itself is what doubles it; the -1 in the declared shapes lets the
                 // result change size from step to step.
                 body.op(tfs::BuiltinOperator_CONCATENATION, {bx, bx}, {twice}, options(o));
                 const int next = body.tensor("next_step", I32, {});
                 elementWise(body, tfs::BuiltinOperator_ADD, bs, body.ints("one", {}, {1}), next,
                             tfs::ActivationFunctionType_NONE);
                 // The results stand in the order of the inputs, value first and counter second,
                 // because each step's outputs become the next step's inputs.
                 body.io({bx, bs}, {twice, next});
             }
             const int bodyIndex = addSubgraph(b, body);
             b.op(tfs::BuiltinOperator_WHILE, {x, step}, {xOut, stepOut}, whileOptions(cond, bodyIndex));
             b.io({x, step}, {xOut, stepOut});
             return b.finish();
         },
         "AllocateTensors: the tensors need more memory than allowed"},
        {"floor_div_int32_zeroed_divisor",
         [&] {
             cModelBuilder b;
             const int x = b.tensor("x", I32, {2});
             const int y = b.tensor("y", I32, {2});
             // The dividend is the constant and the divisor is the zeroed graph input, so the
             // first division, 7 by 0, already fails.
             b.op(tfs::BuiltinOperator_FLOOR_DIV, {b.ints("n", {2}, {7, -7}), x}, {y});
             b.io({x}, {y});
             return b.finish();
         },
         "FLOOR_DIV: division by 0"},
    };
    for (const cFailing& c : cases) {
        SCOPED_TRACE(c.seed);
        const tBytes model = c.model();
        // Written before the model is loaded, so the seed exists even when one of the assertions
        // below ends the test.
        writeSeed(c.seed, model);
        cCollectingReporter reporter;
        auto loaded = load(model, &reporter);
        ASSERT_NE(loaded->interpreter, nullptr) << reporter.fLast;
        ASSERT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteOk) << reporter.fLast;
        // Reports from loading or allocation are dropped here; one of them could otherwise be
        // taken for the run's first failure.
        reporter.fAll.clear();
        EXPECT_EQ(loaded->interpreter->Invoke(), kTfLiteError);
        const tflite::cRunFailureText* first = nullptr;
        std::string firstText;
        // Once an entry is found the first operand is false and runFailureOf is not called again,
        // so later reports cannot replace it. The full report is kept beside the entry because the
        // entry may hold just its ending.
        for (const std::string& r : reporter.fAll)
            if (first == nullptr && (first = tflite::runFailureOf(r.c_str())) != nullptr)
                firstText = r;
        ASSERT_NE(first, nullptr);
        // A listed failure that merely follows another would be found too; the flag is what tells
        // that the kernel's own report came first.
        EXPECT_TRUE(first->cause);
        EXPECT_EQ(firstText, c.cause);
    }
}

// What the fuzz target tells apart: a report is matched by the listed text it ends with, the longest.
TEST(TfliteCrossFamily, ReportsAreMatchedToTheLongestListedFailure)
{
    // Several rows end in more than one listed text. "WHILE: the body refused its tensors" ends in
    // both "refused its tensors", a cause, and "the body refused its tensors", which is not;
    // taking the shorter one would turn the verdict round. The last rows, the empty report among
    // them, match nothing.
    const struct
    {
        const char* report;
        const char* listed; // nullptr: none
        bool cause;
    } rows[] = {
        {"GATHER: gather index out of bounds", "gather index out of bounds", true},
        {"Invoke: operator 12 refused its tensors", "refused its tensors", true},
        {"WHILE: the body refused its tensors", "the body refused its tensors", false},
        {"Invoke: operator 0 failed", "failed", false},
        {"IF: the branch failed", "the branch failed", false},
        {"WHILE: the loop ran past its bound", "the loop ran past its bound", false},
        {"Invoke called on model that is not ready.", nullptr, false},
        {"SLICE: the slice lies outside the input", nullptr, false},
        {"", nullptr, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.report);
        const tflite::cRunFailureText* found = tflite::runFailureOf(r.report);
        // Rows without a listed text stop here, since the checks below read through the pointer.
        if (r.listed == nullptr) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        // Comparing the entry's text, and not just its flag, shows which of several fitting
        // entries was taken.
        EXPECT_STREQ(found->text, r.listed);
        EXPECT_EQ(found->cause, r.cause);
    }
}
} // namespace CrossFamilyRunFailureCases
