#pragma once
// A small generated content folder for the drum sampler: two kit pieces with their ".kpinfo" files and stack files
// named as the kit-piece scan reads them, and the WAV and qvac samples the stacks name. Every sample is a synthetic
// hit (a decaying sine plus a little noise) whose frequency tells its microphone channel, so that a routing fault
// shows in the sound. Kit piece 100 has nine channels, two layers of round-robin alternatives (two of them jumping
// to one tail, so that they share a splice) and a looped "rim" stroke; kit piece 200 has three channels and three
// layers; addPiece adds nine-channel kit pieces for a larger kit. Header-only, for the sampler tests and benchmarks.

#include "tests/support/StackFileBuilder.h"
#include "tests/support/qvac/QvacWriter.h"
#include "tests/support/wav/WavBytes.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace DravelTest {

struct cSamplerKitStack
{
    std::string fFileName; // in the kit's folder
    int fKitPiece = 0;
    std::string fStroke; // the stroke-type code of the file name
    cStackDescription fDescription;
};

class cSamplerKit
{
public:
    static constexpr float kSampleRate = 44100.0f;
    static constexpr int kCodePosition = 11;

    // frames: the length of every sample (qvac samples are whole clusters of 2048 frames).
    explicit cSamplerKit(int frames = 4096) : fFrames(frames)
    {
        const std::vector<std::string>& nine = nineChannels();
        const std::vector<std::string> three = {"CL", "OH", "RM"};

        cSamplerKitStack kick{"000100_036.stackv3", 100, "036", {}};
        cStackDescription& d = kick.fDescription;
        d.fVersion = 6;
        d.fDynamicRange = 30;
        d.fGainsDb = {0.0, -3.0, -6.0, -1.5, -1.5, -2.0, -2.0, -4.0, -4.0};
        d.fLayers.resize(2);
        d.fLayers[0].fVelocityDynamicRange = 12.0;
        d.fLayers[0].fPoints = {{0.005f, 500, 0.5}, {0.05f, 450, 0.3}, {0.2f, 300, 0.7}};
        d.fLayers[0].fSlots = {cStackSlot::plain(0, sample(100, 36, "L1Ax", nine, false)),
                               cStackSlot::plain(1, sample(100, 36, "L1Bx", nine, false))};
        d.fLayers[1].fVelocityDynamicRange = 18.0;
        d.fLayers[1].fPoints = {{0.004f, 700, 0.5}, {0.06f, 600, 0.4}, {0.3f, 350, 0.5}};
        const std::string head = sample(100, 36, "L2Ax", nine, true);
        d.fLayers[1].fSlots = {cStackSlot::jump(2, head, 1500, 4, 300), cStackSlot::jump(3, head, 1500, 4, 300),
                               cStackSlot::plain(4, sample(100, 36, "L2Tx", nine, true))};
        fStacks.push_back(kick);

        cSamplerKitStack rim{"000100_rim.stackv3", 100, "rim", {}};
        rim.fDescription.fVersion = 4;
        rim.fDescription.fOptions = {"Pitch 1.5", "Key2Gain 0.5"};
        rim.fDescription.fLayers.resize(1);
        rim.fDescription.fLayers[0].fSlots = {cStackSlot::loop(10, sample(100, 37, "R1Ax", nine, false), 512, 1536)};
        fStacks.push_back(rim);

        cSamplerKitStack snare{"000200_040.stackv3", 200, "040", {}};
        snare.fDescription.fVersion = 2;
        snare.fDescription.fDynamicRange = 36;
        snare.fDescription.fLayers.resize(3);
        for (int k = 0; k < 3; ++k)
            snare.fDescription.fLayers[size_t(k)].fSlots = {
                cStackSlot::plain(k, sample(200, 40, "L" + std::to_string(k + 1) + "Ax", three, k == 2))};
        fStacks.push_back(snare);

        fFiles["000100.kpinfo"] = {};
        fFiles["000200.kpinfo"] = {};
        for (const cSamplerKitStack& stack : fStacks) {
            const std::string text = stackText(stack.fDescription);
            fFiles[stack.fFileName] = std::vector<uint8_t>(text.begin(), text.end());
        }
    }

    // A further nine-channel kit piece for measurements on a larger kit: `layers` velocity layers of two
    // round-robin takes each, all WAV or all qvac. Returns the stack's file name.
    std::string addPiece(int kitPiece, int note, int layers, bool qvac)
    {
        char file[32];
        std::snprintf(file, sizeof file, "%06d_%03d.stackv3", kitPiece % 1000000, note % 1000);
        cSamplerKitStack stack{file, kitPiece, std::string(file + 7, 3), {}};
        cStackDescription& d = stack.fDescription;
        d.fVersion = 6;
        d.fDynamicRange = 30;
        d.fLayers.resize(static_cast<size_t>(layers));
        for (int k = 0; k < layers; ++k) {
            const std::string layer = "L" + std::to_string(k + 1);
            d.fLayers[size_t(k)].fSlots = {
                cStackSlot::plain(2 * k, sample(kitPiece, note, layer + "Ax", nineChannels(), qvac)),
                cStackSlot::plain(2 * k + 1, sample(kitPiece, note, layer + "Bx", nineChannels(), qvac))};
        }
        const std::string text = stackText(d);
        fFiles[stack.fFileName] = std::vector<uint8_t>(text.begin(), text.end());
        fFiles[std::string(file, 6) + ".kpinfo"] = {};
        fStacks.push_back(stack);
        return stack.fFileName;
    }

    // The frequency of every hit of a channel.
    static float channelFrequency(int channel) { return 300.0f + 150.0f * static_cast<float>(channel); }

    // The sample (name without extension) a slot's sample name gives channel c, as the channel codes find it
    // among the kit's samples; "" for none.
    std::string sampleOf(const std::string& slotSample, int c) const
    {
        std::string name = slotSample.substr(0, slotSample.rfind('.'));
        const char* named[] = {"CL", "OH", "RM"};
        if (c < 3 && fSamples.count(name.replace(kCodePosition, 2, named[c])))
            return name;
        name.replace(kCodePosition, 2, std::string(1, char('0' + c / 10)) + char('0' + c % 10));
        return fSamples.count(name) ? name : "";
    }

    void writeTo(const std::filesystem::path& folder) const
    {
        std::filesystem::create_directories(folder);
        for (const auto& [name, bytes] : fFiles)
            std::ofstream(folder / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // File name -> bytes, the stacks, the samples' names (without extension).
    std::map<std::string, std::vector<uint8_t>> fFiles;
    std::vector<cSamplerKitStack> fStacks;
    std::set<std::string> fSamples;

private:
    static const std::vector<std::string>& nineChannels()
    {
        static const std::vector<std::string> codes = {"CL", "OH", "RM", "03", "04", "05", "06", "07", "08"};
        return codes;
    }

    // Writes the hit of every channel code (one file each) and returns the slot's sample name with "XX" at the
    // code.
    std::string sample(int kitPiece, int note, const std::string& tag, const std::vector<std::string>& codes, bool qvac)
    {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "%06d_%03d_", kitPiece % 1000000, note % 1000);
        for (size_t i = 0; i < codes.size(); ++i) {
            const int channel = static_cast<int>(i);
            const std::string name = prefix + codes[i] + "_" + tag;
            const std::vector<float> hit = hitOf(channel, fSamples.size());
            fSamples.insert(name);
            fFiles[name + (qvac ? ".qvac" : ".wav")] = qvac ? qvacOf(hit) : wavOf(hit);
        }
        return prefix + std::string("XX_") + tag + (qvac ? ".qvac" : ".wav");
    }

    std::vector<float> hitOf(int channel, size_t seed) const
    {
        std::vector<float> hit(static_cast<size_t>(fFrames));
        uint32_t noise = 0x9E3779B9u * static_cast<uint32_t>(seed + 1);
        const float step = 2.0f * 3.14159265f * channelFrequency(channel) / kSampleRate;
        for (size_t n = 0; n < hit.size(); ++n) {
            noise = noise * 1664525u + 1013904223u;
            const float white = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
            hit[n] = 0.6f * std::exp(-static_cast<float>(n) / 1500.0f) * std::sin(step * static_cast<float>(n)) +
                     0.01f * white;
        }
        return hit;
    }

    static std::vector<uint8_t> wavOf(const std::vector<float>& hit)
    {
        std::vector<int16_t> pcm(hit.size());
        for (size_t n = 0; n < hit.size(); ++n)
            pcm[n] = static_cast<int16_t>(std::lround(hit[n] * 32767.0f));
        return wavBytes(1, pcm, static_cast<int>(kSampleRate));
    }

    std::vector<uint8_t> qvacOf(const std::vector<float>& hit) const
    {
        cQvacFile file;
        file.fChannels = 1;
        std::vector<float> mid(2048), side(2048, 0.0f);
        for (size_t at = 0; at < hit.size(); at += 2048) {
            for (size_t k = 0; k < mid.size(); ++k)
                mid[k] = at + k < hit.size() ? hit[at + k] : 0.0f;
            file.fClusters.push_back(encodeQvacCluster(3, 0, mid.data(), side.data()));
        }
        return writeQvac(file.withFrames(fFrames));
    }

    int fFrames;
};

} // namespace DravelTest
