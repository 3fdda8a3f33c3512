// Running "record measure" as a process and reading its JSON.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>

struct MeasureRun {
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
    QJsonObject json;  // empty unless stdout held one JSON object
    bool jsonParsed = false;
};

// Runs the executable with a headless command ("measure", "selftest") and the arguments,
// without a display or a chosen GUI platform (a platform that cannot start, so that one being
// started shows), in env.
inline MeasureRun RunCommand(const QString &command, const QStringList &arguments,
                             QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(RECORD_EXE), QStringList{command} + arguments);
    MeasureRun run;
    run.finished = process.waitForFinished(60000);
    if (!run.finished) process.kill();
    process.waitForFinished(5000);
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    run.jsonParsed = error.error == QJsonParseError::NoError && doc.isObject();
    if (run.jsonParsed) run.json = doc.object();
    return run;
}

inline MeasureRun RunMeasure(const QStringList &arguments,
                             QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
    return RunCommand("measure", arguments, env);
}

inline double Num(const QJsonObject &o, const char *key) { return o.value(key).toDouble(-1e300); }
