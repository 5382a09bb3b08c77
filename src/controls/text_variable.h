#pragma once
// A shared text value: the owner reads and writes the text without going through the control that
// shows it. UI thread only.

#include <QObject>
#include <QString>

namespace orv::controls {

class TextVariable : public QObject {
    Q_OBJECT
  public:
    explicit TextVariable(QObject* parent = nullptr) : QObject(parent) {}
    QString get() const { return value_; }
    void set(const QString& v) {
        if (v == value_) return;
        value_ = v;
        emit changed(value_);
    }
  signals:
    void changed(const QString& value);

  private:
    QString value_;
};

}  // namespace orv::controls
