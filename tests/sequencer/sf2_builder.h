/*
 * Builds a complete SoundFont in memory from a list of banks, programs and tones, then writes it
 * to disk in one go. One sine sample is shared by all instruments: list entry j becomes preset j,
 * which names instrument j, whose single zone holds a loop flag, a tuning and the sample. The
 * tables refer to each other by index, so each ends in a closing record that bounds the last real
 * entry.
 */
#pragma once
// Writes tiny SoundFont 2 files for the tests: every instrument plays the
// same looped sine, each at its own pitch, so that renders tell the
// instruments apart.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace rux::tests {

struct Sf2Preset {
    int bank;
    int program;
    int tone;  // the sine sounds `tone` * 5 semitones above the note played
};

inline std::string sf2File(const std::vector<Sf2Preset>& presets) {
    auto u16 = [](std::string& out, int v) {
        out += char(v & 0xFF);
        out += char((v >> 8) & 0xFF);
    };
    auto u32 = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
    };
    // Cut to 19 characters and padded with zeros to 20, so the fixed-width field ends in a zero
    // even for a long name.
    auto name = [](std::string& out, const std::string& text) {
        std::string n = text.substr(0, 19);
        n.resize(20, '\0');
        out += n;
    };
    auto chunk = [&](const std::string& id, const std::string& data) {
        std::string out = id;
        u32(out, static_cast<std::uint32_t>(data.size()));
        out += data;
        // RIFF chunks start at even offsets: odd data gets a zero byte that the size written above
        // does not count.
        if (data.size() % 2) out += '\0';
        return out;
    };
    auto list = [&](const std::string& type, const std::string& data) { return chunk("LIST", type + data); };

    // 441 Hz at 44.1 kHz: 100 samples a period; the loop holds 40 periods.
    constexpr int kPeriod = 100, kLoopStart = 100, kLoopEnd = 4100, kLength = 4200;
    std::string smpl;
    for (int i = 0; i < kLength; ++i)
        u16(smpl, static_cast<int>(std::lround(12000 * std::sin(2 * M_PI * i / kPeriod))) & 0xFFFF);
    // The format asks for at least 46 zero samples after a sample's data.
    for (int i = 0; i < 46; ++i) u16(smpl, 0);

    std::string info;
    {
        std::string ifil;
        u16(ifil, 2);
        u16(ifil, 1);
        info = chunk("ifil", ifil) + chunk("isng", std::string("EMU8000\0", 8)) + chunk("INAM", std::string("Rux test\0\0", 10));
    }

    const int n = static_cast<int>(presets.size());
    std::string phdr, pbag, pmod(10, '\0'), pgen, inst, ibag, imod(10, '\0'), igen, shdr;
    for (int j = 0; j < n; ++j) {
        name(phdr, "preset " + std::to_string(j));
        u16(phdr, presets[j].program);
        u16(phdr, presets[j].bank);
        u16(phdr, j);
        u32(phdr, 0), u32(phdr, 0), u32(phdr, 0);
        u16(pbag, j), u16(pbag, 0);
        u16(pgen, 41), u16(pgen, j);  // instrument j

        name(inst, "instrument " + std::to_string(j));
        u16(inst, j);
        // Three generators per instrument: instrument 2 starts at igen record 6. A generator added
        // below changes this factor and the one in the closing ibag record.
        u16(ibag, 3 * j), u16(ibag, 0);
        u16(igen, 54), u16(igen, 1);                        // sampleModes: loop
        u16(igen, 51), u16(igen, (presets[j].tone * 5) & 0xFFFF);  // coarseTune
        // The sample must stay the zone's last generator, since readers ignore what follows it.
        u16(igen, 53), u16(igen, 0);                        // sampleID
    }
    name(phdr, "EOP");
    u16(phdr, 0), u16(phdr, 0), u16(phdr, n);
    u32(phdr, 0), u32(phdr, 0), u32(phdr, 0);
    u16(pbag, n), u16(pbag, 0);
    u16(pgen, 0), u16(pgen, 0);
    name(inst, "EOI");
    u16(inst, n);
    u16(ibag, 3 * n), u16(ibag, 0);
    u16(igen, 0), u16(igen, 0);

    name(shdr, "sine");
    u32(shdr, 0), u32(shdr, kLength), u32(shdr, kLoopStart), u32(shdr, kLoopEnd), u32(shdr, 44100);
    // Root key 69 is A at 440 Hz, close to the sine's 441 Hz, so note 60 on tone 0 sounds nine
    // semitones lower, near 262 Hz.
    shdr += char(69), shdr += char(0);
    u16(shdr, 0), u16(shdr, 1);
    name(shdr, "EOS");
    shdr += std::string(26, '\0');

    const std::string pdta = chunk("phdr", phdr) + chunk("pbag", pbag) + chunk("pmod", pmod) + chunk("pgen", pgen) +
                             chunk("inst", inst) + chunk("ibag", ibag) + chunk("imod", imod) + chunk("igen", igen) +
                             chunk("shdr", shdr);
    return chunk("RIFF", "sfbk" + list("INFO", info) + list("sdta", chunk("smpl", smpl)) + list("pdta", pdta));
}

inline void writeSf2(const std::filesystem::path& path, const std::vector<Sf2Preset>& presets) {
    std::ofstream out(path, std::ios::binary);
    out << sf2File(presets);
}

}  // namespace rux::tests
