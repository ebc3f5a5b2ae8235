// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <utility>

namespace vexlo {

// Subscribes `receiver` to a model property: it gets the current value at
// once, then every published assignment for as long as `context` lives.
template<typename Model, typename Value, typename Signal, typename Receiver>
QMetaObject::Connection observe(Model *model, Value (Model::*getter)() const, Signal published, QObject *context,
                                Receiver receiver)
{
    receiver((model->*getter)());
    return QObject::connect(model, published, context, std::move(receiver));
}

} // namespace vexlo
