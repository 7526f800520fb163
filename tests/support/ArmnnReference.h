#pragma once
// An independent interpreter of the same model files: Arm NN's model parser on its reference CPU backend (MIT),
// for the interpreter's oracle test and benchmark only. Inputs and outputs follow the order of the graph's lists.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <armnn/ArmNN.hpp>
#include <armnnTfLiteParser/ITfLiteParser.hpp>

namespace TinyTflite {
class cArmnnReference
{
public:
    explicit cArmnnReference(const std::vector<char>& bytes)
        : fParser(armnnTfLiteParser::ITfLiteParser::Create()), fRuntime(armnn::IRuntime::Create({}))
    {
        armnn::INetworkPtr network = fParser->CreateNetworkFromBinary(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        armnn::IOptimizedNetworkPtr optimised =
            armnn::Optimize(*network, {armnn::Compute::CpuRef}, fRuntime->GetDeviceSpec());
        if (fRuntime->LoadNetwork(fNetwork, std::move(optimised)) != armnn::Status::Success)
            throw std::runtime_error("Arm NN did not load the network");
        for (const std::string& name : fParser->GetSubgraphInputTensorNames(0)) {
            const auto binding = fParser->GetNetworkInputBindingInfo(0, name);
            fInputData.emplace_back(binding.second.GetNumElements());
            fInputs.emplace_back(binding.first, armnn::ConstTensor(binding.second, fInputData.back().data()));
        }
        for (const std::string& name : fParser->GetSubgraphOutputTensorNames(0)) {
            const auto binding = fParser->GetNetworkOutputBindingInfo(0, name);
            fOutputData.emplace_back(binding.second.GetNumElements());
            fOutputs.emplace_back(binding.first, armnn::Tensor(binding.second, fOutputData.back().data()));
        }
    }

    std::vector<float>& input(size_t i) { return fInputData.at(i); }
    const std::vector<std::vector<float>>& outputs() const { return fOutputData; }

    void run()
    {
        if (fRuntime->EnqueueWorkload(fNetwork, fInputs, fOutputs) != armnn::Status::Success)
            throw std::runtime_error("Arm NN did not run the network");
    }

private:
    armnnTfLiteParser::ITfLiteParserPtr fParser;
    armnn::IRuntimePtr fRuntime;
    armnn::NetworkId fNetwork = 0;
    // Reserved once: the tensors below point into these vectors.
    std::vector<std::vector<float>> fInputData = reserved();
    std::vector<std::vector<float>> fOutputData = reserved();
    armnn::InputTensors fInputs;
    armnn::OutputTensors fOutputs;

    static std::vector<std::vector<float>> reserved()
    {
        std::vector<std::vector<float>> v;
        v.reserve(64);
        return v;
    }
};
} // namespace TinyTflite
