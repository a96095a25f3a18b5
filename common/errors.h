// The errors that the windows let rise to the error box: conversion, file and list errors.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <utility>

namespace common {

// Base of every error that a command handler may end with; message() is what the box shows.
// datei() is the file the failed command worked on, if one is named (the box shows it on a
// line of its own, under the message).
class AppError : public std::exception {
public:
    explicit AppError(QString message);
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }
    const QString& datei() const { return m_datei; }
    void setDatei(const QString& datei) { m_datei = datei; }

private:
    QString m_message;
    QByteArray m_utf8;
    QString m_datei;
};

// Runs `work` on the file `path`: an error it raises names that file, unless it names one.
template <class Work>
decltype(auto) mitDatei(const QString& path, Work&& work)
{
    try {
        return std::forward<Work>(work)();
    } catch (AppError& error) {
        if (error.datei().isEmpty())
            error.setDatei(path);
        throw;
    }
}

class ConversionError : public AppError {
public:
    using AppError::AppError;
};

// A failed file operation; code() is 2, 3, 4, 5, 100, 101, 106 or the OS error number.
class FileError : public AppError {
public:
    explicit FileError(int code);
    FileError(int code, QString message);
    int code() const { return m_code; }

private:
    int m_code;
};

// A negative index given to a list.
class ListIndexError : public AppError {
public:
    explicit ListIndexError(int index);
};

// A line of a text file longer than the reader accepts; `line` counts from 1.
class LineTooLongError : public AppError {
public:
    LineTooLongError(int line, qsizetype limit);
};

// File error codes and their German messages.
enum FileErrorCode {
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kReadBeyondEnd = 100,
    kDiskFull = 101,
    kInvalidNumericInput = 106,
};
QString fileErrorMessage(int code);

// Maps an errno value to a file error code. ENOENT is 2 when the folder of `path`
// exists and 3 when it does not; an empty path counts as an existing folder.
int fileErrorCode(int osError, const QString& path = QString());

// The message for an errno value: that of its code, but "E/A-Fehler n" for an error
// number that merely equals one of the codes above (EIO is 5, ENETUNREACH 101).
// The text the error box shows for a message: a full stop is appended when the last
// character's code is above that of '.'. Also used where the message goes to a terminal.
QString errorBoxText(const QString& message);

QString osFileErrorMessage(int osError, const QString& path = QString());

// Throws FileError for an errno value (code and message as above).
[[noreturn]] void raiseFileError(int osError, const QString& path = QString());

}  // namespace common
