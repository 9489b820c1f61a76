// The registration's images with ITK: series read with the pixel type of
// their first file, written as unsigned 16-bit rescaled to 0 to 65535, and
// registered by the elastix program on float MetaImage copies in a private
// temporary folder. ITK's headers stay in this file, which with
// ElastixRunner.cpp makes the module lumivox_registration_itk.
#include "analysis/ElastixRunner.h"
#include "analysis/RegistrationImages.h"

#include <itkCommonEnums.h>
#include <itkGDCMImageIO.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImageIOFactory.h>
#include <itkImageRegionConstIterator.h>
#include <itkImageRegionIterator.h>
#include <itkImageSeriesReader.h>
#include <itkCastImageFilter.h>
#include <itkRescaleIntensityImageFilter.h>

#include <cstdint>
#include <stdexcept>

namespace {

constexpr unsigned kDimension = 3;
using OutputImage = itk::Image<uint16_t, kDimension>;
using FloatImage = itk::Image<float, kDimension>;
using Component = itk::IOComponentEnum;

// One series as read: the image and its pixel type.
struct HeldImage {
    itk::DataObject::Pointer image;
    Component type = Component::UNKNOWNCOMPONENTTYPE;
};

// Calls f with a value of the C++ type a series of an ITK pixel type is held
// in. 8-bit, 16-bit and float series are held as they are; wider integers
// and double are held as double, which keeps every 32-bit value exactly and
// gives the same rescaled and float images. Each held type instantiates the
// reader, the rescale and the cast, the bulk of this file's compile time,
// so the list stays short.
template <typename F>
void Dispatch(Component type, F&& f)
{
    switch (type) {
    case Component::UCHAR: f(uint8_t{}); return;
    case Component::CHAR: f(int8_t{}); return;
    case Component::USHORT: f(uint16_t{}); return;
    case Component::SHORT: f(int16_t{}); return;
    case Component::FLOAT: f(float{}); return;
    case Component::UINT:
    case Component::INT:
    case Component::ULONG:
    case Component::LONG:
    case Component::ULONGLONG:
    case Component::LONGLONG:
    case Component::DOUBLE: f(double{}); return;
    default: break;
    }
    throw std::runtime_error("pixel type " + itk::ImageIOBase::GetComponentTypeAsString(type) +
                             " is not registered");
}

template <typename T>
typename itk::Image<T, kDimension>::Pointer As(const HeldImage& held)
{
    return static_cast<itk::Image<T, kDimension>*>(held.image.GetPointer());
}

// Rescales to 0 to 65535 as unsigned 16-bit and writes; the writer picks the
// format from the target's extension.
template <typename Image>
void WriteRescaled(Image* image, const std::string& target)
{
    auto rescale = itk::RescaleIntensityImageFilter<Image, OutputImage>::New();
    rescale->SetOutputMinimum(0);
    rescale->SetOutputMaximum(65535);
    rescale->SetInput(image);
    auto writer = itk::ImageFileWriter<OutputImage>::New();
    writer->SetFileName(target);
    writer->SetInput(rescale->GetOutput());
    writer->Update();
}

template <typename Image>
void WriteFloat(Image* image, const std::string& path)
{
    auto cast = itk::CastImageFilter<Image, FloatImage>::New();
    cast->SetInput(image);
    auto writer = itk::ImageFileWriter<FloatImage>::New();
    writer->SetFileName(path);
    writer->SetInput(cast->GetOutput());
    writer->Update();
}

class ItkRegistrationImages : public RegistrationImages {
public:
    size_t Count() const override { return m_images.size(); }

    void AddSeries(const std::vector<std::string>& files) override
    {
        if (files.empty())
            throw std::runtime_error("the series has no files");
        itk::ImageIOBase::Pointer io =
            itk::ImageIOFactory::CreateImageIO(files.front().c_str(), itk::IOFileModeEnum::ReadMode);
        if (!io)
            throw std::runtime_error(files.front() + ": no reader takes this file");
        io->SetFileName(files.front());
        io->ReadImageInformation();
        if (io->GetNumberOfComponents() != 1)
            throw std::runtime_error(files.front() + ": only single-channel images are registered");
        if (auto* dicom = dynamic_cast<itk::GDCMImageIO*>(io.GetPointer()))
            dicom->LoadPrivateTagsOn();

        HeldImage held;
        held.type = io->GetComponentType();
        Dispatch(held.type, [&](auto pixel) {
            using Image = itk::Image<decltype(pixel), kDimension>;
            auto reader = itk::ImageSeriesReader<Image>::New();
            reader->DebugOn();
            itk::Object::GlobalWarningDisplayOn();
            reader->SetImageIO(io);
            reader->SetFileNames(files);
            reader->Update();
            typename Image::Pointer image = reader->GetOutput();
            image->DisconnectPipeline();
            held.image = image.GetPointer();
        });
        m_images.push_back(held);
    }

    void WriteFixed(const std::string& target) override
    {
        const HeldImage& fixed = m_images.at(0);
        if (fixed.type == Component::SHORT) {
            // Signed values go to unsigned ones by inverting the sign bit
            // (-32768 becomes 0, 0 becomes 32768), on a copy: the
            // registrations use the image as read.
            auto source = As<int16_t>(fixed);
            auto shifted = OutputImage::New();
            shifted->CopyInformation(source);
            shifted->SetRegions(source->GetLargestPossibleRegion());
            shifted->Allocate();
            itk::ImageRegionConstIterator<itk::Image<int16_t, kDimension>> in(source,
                                                                              source->GetLargestPossibleRegion());
            itk::ImageRegionIterator<OutputImage> out(shifted, shifted->GetLargestPossibleRegion());
            for (; !in.IsAtEnd(); ++in, ++out)
                out.Set(static_cast<uint16_t>(static_cast<uint16_t>(in.Get()) ^ 0x8000u));
            WriteRescaled(shifted.GetPointer(), target);
            return;
        }
        Dispatch(fixed.type, [&](auto pixel) { WriteRescaled(As<decltype(pixel)>(fixed).GetPointer(), target); });
    }

    void WriteRegistered(size_t index, const std::string& target) override
    {
        PrivateTempFolder folder;
        if (!folder.IsValid())
            throw std::runtime_error(folder.Error());
        const std::string fixedPath = folder.File("fixed.mha");
        const std::string movingPath = folder.File("moving.mha");
        const HeldImage& fixed = m_images.at(0);
        const HeldImage& moving = m_images.at(index);
        Dispatch(fixed.type, [&](auto pixel) { WriteFloat(As<decltype(pixel)>(fixed).GetPointer(), fixedPath); });
        Dispatch(moving.type, [&](auto pixel) { WriteFloat(As<decltype(pixel)>(moving).GetPointer(), movingPath); });

        std::string error;
        const std::string result = ElastixRunner().Run(folder, fixedPath, movingPath, &error);
        if (result.empty())
            throw std::runtime_error(error);
        auto reader = itk::ImageFileReader<FloatImage>::New();
        reader->SetFileName(result);
        reader->Update();
        WriteRescaled(reader->GetOutput(), target);
    }

private:
    std::vector<HeldImage> m_images;
};

} // namespace

// The module's one entry point (RegistrationImagesLoader.cpp loads it); the
// caller owns the object.
extern "C" __attribute__((visibility("default"))) RegistrationImages* LumivoxCreateItkRegistrationImages()
{
    return new ItkRegistrationImages();
}
