#pragma once
// The Viewlink control's property page, "IMAGE.ImagePropPage.1" (caption "General"): the stream
// path in an edit field "&Image Path:" and the check box "&Auto Size". The control serves no
// automation member, so the page reaches the two values through the control's settings
// interface (IImageCtrlSettings, image_ctrl.h).
#include "platform/com/com.h"

namespace cam::viewer {

inline constexpr com::Guid kImagePropPageClsid = com::make_guid("{0B844E92-541F-4B72-8DCC-224A585F9CB6}");
inline constexpr const char* kImagePropPageProgId = "IMAGE.ImagePropPage.1";
inline constexpr const char* kImagePropPageCaption = "General";

// The page's items.
inline constexpr int kIdcImagePath = 1000;
inline constexpr int kIdcAutoSize = 1001;

com::HRESULT create_image_prop_page(const com::Guid& iid, void** out);
const com::ClassRecord& image_prop_page_record();

}  // namespace cam::viewer
