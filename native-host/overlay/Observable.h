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

// Assigns a model property the way every one of them publishes: the
// will-change signal, then the store, then the property's own signal with the
// stored value, also when the value did not change.
template<typename Model, typename Field, typename Value, typename Arg>
void publish(Model *model, void (Model::*willChange)(), Field &field, Value &&value, void (Model::*published)(Arg))
{
    Q_EMIT(model->*willChange)();
    field = std::forward<Value>(value);
    Q_EMIT(model->*published)(field);
}

} // namespace vexlo
