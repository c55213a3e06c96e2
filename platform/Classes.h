// A minimal component model: objects, owned components, string lists,
// events and exceptions.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class Exception : public std::exception {
public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

enum TComponentStateFlag : unsigned { csLoading = 1, csDesigning = 2, csDestroying = 4 };
enum TOperation { opInsert, opRemove };

// A component belongs to its owner, which destroys it, newest first, when it
// is destroyed itself. A component destroyed earlier leaves its owner's list.
class TComponent : public TObject {
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  // AComponent is told, by Notification(this, opRemove), when this component
  // is destroyed, and this one when AComponent is; whichever goes first
  // tells the other, which must then drop what it holds of it. A component
  // that keeps a reference to another it does not own asks for this.
  void FreeNotification(TComponent* AComponent);
  // Withdraws FreeNotification, both ways.
  void RemoveFreeNotification(TComponent* AComponent);

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(index); }

  unsigned ComponentState() const { return FComponentState; }
  bool Designing() const { return (FComponentState & csDesigning) != 0; }
  // Marks this component and those it owns as edited in a form designer.
  void SetDesigning(bool value);

  std::string Name;

protected:
  // Called on this component when AComponent, which this one asked to be
  // told about, is being destroyed (opRemove). Its own class's part is gone
  // by then: compare its address, use nothing else of it.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  unsigned FComponentState = 0;
};

class TStringList : public TObject {
public:
  void Add(std::string line) { FStrings.push_back(std::move(line)); }
  void Clear() { FStrings.clear(); }
  int Count() const { return static_cast<int>(FStrings.size()); }
  const std::string& operator[](int index) const { return FStrings.at(index); }
  const std::vector<std::string>& Strings() const { return FStrings; }
  // The lines joined by CR LF, as a text control holds them.
  std::string Text() const;

private:
  std::vector<std::string> FStrings;
};
