/*
 * Maintains two raw-pointer relations between components: ownership, and mutual notice of
 * destruction. Each is recorded on both sides, the first as the owner's list and the child's owner
 * pointer, the second as an entry in both lists. The destructor depends on this, because its loops
 * end only as partners and children are taken off its lists.
 */
#include "platform/Classes.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) {
    AOwner->InsertComponent(this);
    if (AOwner->Designing())
      FComponentState |= csDesigning;
  }
}

TComponent::~TComponent() {
  FComponentState |= csDestroying;
  // Those that hold a reference to this component let go of it first,
  // while what it owns still exists.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    // Both sides are unlinked before the call, so Notification may call RemoveFreeNotification
    // without disturbing this loop.
    FFreeNotifies.pop_back();
    std::erase(other->FFreeNotifies, this);
    other->Notification(this, opRemove);
  }
  // Newest first; each one leaves this list as it goes.
  while (!FComponents.empty())
    delete FComponents.back();
  if (FOwner != nullptr)
    FOwner->RemoveComponent(this);
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this)
    return;
  // Links are made in pairs, so searching one side is enough to stop duplicates.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr)
    return;
  std::erase(FFreeNotifies, AComponent);
  std::erase(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* /*AComponent*/, TOperation /*Operation*/) {}

void TComponent::SetDesigning(bool value) {
  if (value)
    FComponentState |= csDesigning;
  else
    FComponentState &= ~static_cast<unsigned>(csDesigning);
  for (TComponent* component : FComponents)
    component->SetDesigning(value);
}

void TComponent::InsertComponent(TComponent* component) {
  FComponents.push_back(component);
  component->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find(FComponents.rbegin(), FComponents.rend(), component);
  // base() of a reverse iterator lies one past its element: for C in {A, B, C} it is the end, and
  // std::next(it).base() is C.
  if (it != FComponents.rend())
    FComponents.erase(std::next(it).base());
  component->FOwner = nullptr;
}

std::string TStringList::Text() const {
  std::string text;
  for (const std::string& line : FStrings) {
    text += line;
    text += "\r\n";
  }
  return text;
}
