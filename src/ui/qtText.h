// Text between the engine's std::string and Qt's QString.
#pragma once

#include <QString>

#include <string>

namespace plenvora {

inline QString Text(const std::string& text) { return QString::fromStdString(text); }
inline std::string Std(const QString& text) { return text.toStdString(); }

}  // namespace plenvora
