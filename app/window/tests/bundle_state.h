// What a measurement leaves in the program: every buffer, the readouts, the tone field, the
// cursor and the data of every plot, as bytes, so that two states compare bit for bit, also
// across processes.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>

#include "app/Record.h"
#include "app/core/measurement_json.h"
#include "app/core/measurement.h"
#include "platform/toolkit/inspect.h"

// What record measure --json would print now, without the devices' part, which a saved
// measurement records but cannot make again.
inline QJsonObject FiguresNow() {
    QJsonObject o = MeasurementJson();
    for (const char *key : {"devices", "underruns", "overruns"}) o.remove(key);
    o.insert("measured_kind", MeasuredKind);
    return o;
}

struct ShownState {
    std::vector<unsigned char> buffers;  // wave … WC, as stored
    double peakFrequency = 0.0;          // Hz, as the readout holds it
    double peakLevel = 0.0;              // dB
    double toneField = 0.0;              // Hz
    int cursorIndex = -1;
    int spectrumPlots = 0;
    std::vector<std::vector<double>> spectrum;  // y data of each plot, oldest first
    std::vector<double> waveform;
    std::vector<double> capture;  // Capture, of which the figures are
    std::string figures;          // FiguresNow() as compact JSON
    std::string figuresText;      // the window's measurements group

    static ShownState Read() {
        ShownState s;
        auto add = [&s](const void *p, size_t n) {
            const auto *b = static_cast<const unsigned char *>(p);
            s.buffers.insert(s.buffers.end(), b, b + n);
        };
        add(wave, sizeof wave);
        add(wave_out, sizeof wave_out);
        add(RealWave, sizeof RealWave);
        add(Modulo, sizeof Modulo);
        add(ModuloDB, sizeof ModuloDB);
        add(&Max, sizeof Max);
        add(&dF, sizeof dF);
        add(&WC, sizeof WC);
        GetCtrlVal(mainPanel, MAIN_PEAK_FREQ, &s.peakFrequency);
        GetCtrlVal(mainPanel, MAIN_PEAK_LEVEL, &s.peakLevel);
        GetCtrlVal(mainPanel, MAIN_TONE_FREQ, &s.toneField);
        int plot = -1;
        GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &s.cursorIndex);
        s.spectrumPlots = GetPlotCount(mainPanel, MAIN_SPECTRUM_GRAPH);
        for (int i = 0; i < s.spectrumPlots; i++) {
            std::vector<double> y;
            GetPlotYData(mainPanel, MAIN_SPECTRUM_GRAPH, i, &y);
            s.spectrum.push_back(y);
        }
        // Without a spectrum drawn (digital silence) the cursor has no point to stand on and
        // the readouts show a dash: neither is part of what is shown.
        if (s.spectrumPlots == 0) {
            s.cursorIndex = -1;
            s.peakFrequency = 0.0;
            s.peakLevel = 0.0;
        }
        GetPlotYData(mainPanel, MAIN_WAVE_GRAPH, 0, &s.waveform);
        s.capture.assign(Capture, Capture + MEASURE_SAMPLES);
        s.figures = QJsonDocument(FiguresNow()).toJson(QJsonDocument::Compact).toStdString();
        char text[4096] = "";
        GetCtrlVal(mainPanel, MAIN_FIGURES, text, sizeof text);
        s.figuresText = text;
        return s;
    }

    // One flat byte string: equal states give equal strings.
    std::string Bytes() const {
        std::string out(buffers.begin(), buffers.end());
        auto add = [&out](const void *p, size_t n) { out.append(static_cast<const char *>(p), n); };
        add(&peakFrequency, sizeof peakFrequency);
        add(&peakLevel, sizeof peakLevel);
        add(&toneField, sizeof toneField);
        add(&cursorIndex, sizeof cursorIndex);
        add(&spectrumPlots, sizeof spectrumPlots);
        for (const auto &y : spectrum) {
            const size_t n = y.size();
            add(&n, sizeof n);
            add(y.data(), n * sizeof(double));
        }
        for (const auto *y : {&waveform, &capture}) {
            const size_t n = y->size();
            add(&n, sizeof n);
            add(y->data(), n * sizeof(double));
        }
        out += figures;
        out += '\0';
        out += figuresText;
        return out;
    }
};

inline bool WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

inline std::string ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
